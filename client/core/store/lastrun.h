#pragma once
// What the store's start-up found of the process that used its files last.

namespace storelastrun {

// True when that process left a store file open (it was killed, or the machine lost its
// power): the files may have kept one another's latest commits apart. Known once the store
// has started (cachemanager::getInstance).
bool left_open();

}  // namespace storelastrun
