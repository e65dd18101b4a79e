#pragma once
// The start-up fill of the lock registry from the platform's lock lists: from a task's cached
// remote tree, or from a fresh listing beside the local tree during the first synchronisation.
// Only two-way tasks (sync mode 2) get records; a lock is this account's own when its holder is
// the given owner id.
#include <string>

class apifunctions;
class FolderInfoCustom;

// Walks the remote tree from `node`: partial folders (sync type 3) are walked into, full
// folders (7) ask the platform for their locked files; a locked file the tree does not hold
// yet becomes a lock event for the engine.
void generate_lock2(apifunctions& client, int taskId, FolderInfoCustom* node, int syncMode,
                    const std::string& localRoot, const std::string& ownerId, bool notify);

// Walks a fresh remote listing beside the local tree (names compared in NFC); the listing's
// lock records are released on the way, whatever the mode.
void generate_listing_locks(int taskId, FolderInfoCustom* localNode, FolderInfoCustom* listing, int syncMode,
                            const std::string& localRoot, const std::string& ownerId, bool notify);
