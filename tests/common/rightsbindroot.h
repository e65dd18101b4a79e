#pragma once
// Root passes over the rights of files: for as long as one of these lives, the thread that made
// it and the threads it starts afterwards (the engine's) go without the capabilities that allow
// it, so that a folder or file without rights binds root as it binds a user. Programs it starts
// need rights_bind_root_programs as well.
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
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

// Programs the thread starts while one of these lives are bound by the rights of files too:
// root's programs otherwise take every capability back when they start. Without privileges
// there is nothing to do.
struct rights_bind_root_programs {
  rights_bind_root_programs() {
    if (::geteuid() != 0) return;
    kept = ::prctl(PR_GET_SECUREBITS);
    set = kept >= 0 && ::prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(kept | SECBIT_NOROOT)) == 0;
  }
  ~rights_bind_root_programs() {
    if (set) ::prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(kept));
  }
  rights_bind_root_programs(const rights_bind_root_programs&) = delete;
  rights_bind_root_programs& operator=(const rights_bind_root_programs&) = delete;
  int kept = 0;
  bool set = false;
};
