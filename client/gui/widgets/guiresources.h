#pragma once
// The GUI's embedded resources (style sheet, fonts, images) live in this static library; they
// are registered before the first read.
void init_gui_resources();
