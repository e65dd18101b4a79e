#pragma once
// Root passes over the rights of files: for as long as one of these lives, the thread that made
// it and the threads it starts afterwards (the engine's) go without the capabilities that allow
// it, so that a folder or file without rights binds root as it binds a user.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

struct rights_bind_root {
  rights_bind_root() {
    if (::geteuid() != 0) return;
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &h, kept) != 0) return;
    __user_cap_data_struct less[2] = {kept[0], kept[1]};
    less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped = ::syscall(SYS_capset, &h, less) == 0;
  }
  ~rights_bind_root() {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    if (dropped) ::syscall(SYS_capset, &h, kept);
  }
  rights_bind_root(const rights_bind_root&) = delete;
  rights_bind_root& operator=(const rights_bind_root&) = delete;
  __user_cap_data_struct kept[2] = {};
  bool dropped = false;
};
