#pragma once
// Tells the desktop shell that the sync state shown for paths may have changed, so that it
// redraws their overlay icons: one notification for a path and each folder above it, or one
// for everything. Callable from any thread.
#include <string>

// The path (UTF-8) and each existing folder above it, from the path upwards; the root is
// never announced, nor anything when the path doesn't exist.
void refresh_explorer_path(const std::string& path);
// All icons may have changed.
void refresh_explorer_associations();
