#include "childrun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "testenv.h"

namespace testenv {
namespace {

constexpr int kSkippedExit = 77;

bool write_proc(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Whether a user other than the owner may walk down to `dir` (every folder above it lets
// others through).
bool others_can_reach(const std::string& dir) {
  std::filesystem::path p = std::filesystem::path(dir).parent_path();
  for (; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.root_path()) break;
  }
  return true;
}

// Gives back the rights of every folder below `dir` and removes it.
void remove_tree(const std::string& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

child_result in_child(const std::function<void()>& fn, int timeout_ms) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const int parts_before = info ? info->result()->total_part_count() : 0;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return child_result::failed;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int code = 0;
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: uncaught exception: %s\n", e.what());
      code = 1;
    } catch (...) {
      std::fprintf(stderr, "child: uncaught exception\n");
      code = 1;
    }
    if (info) {
      const ::testing::TestResult* r = info->result();
      for (int i = parts_before; i < r->total_part_count() && code != 1; ++i) {
        if (r->GetTestPartResult(i).failed()) code = 1;
        if (r->GetTestPartResult(i).skipped()) code = kSkippedExit;
      }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing of the parent's at-exit work belongs to the child.
    ::_exit(code);
  }
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the child process did not end within " << timeout_ms << " ms";
    return child_result::failed;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return child_result::passed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkippedExit) return child_result::skipped;
  if (WIFSIGNALED(status)) ADD_FAILURE() << "the child process died of signal " << WTERMSIG(status);
  return child_result::failed;
}

child_result as_unprivileged(const std::function<void(const std::string& dir)>& fn) {
  if (::geteuid() != 0) {
    const std::string dir = make_temp_dir("user");
    return in_child([&] { fn(dir); });
  }
  // The folder must be reachable by that user: below the test's own root when the folders
  // above it let others through, else in /tmp.
  std::string base;
  bool own_base = false;
  if (others_can_reach(root()) && ::chmod(root().c_str(), 0711) == 0) {
    base = make_temp_dir("nobody");
  } else {
    std::string tmpl = "/tmp/quelt-nobody-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return child_result::failed;
    }
    base = tmpl;
    own_base = true;
  }
  ::chmod(base.c_str(), 0711);
  const std::string dir = base + "/work";
  const std::string env = base + "/env";
  for (const std::string& d : {dir, env}) {
    if (::mkdir(d.c_str(), 0700) != 0 || ::chown(d.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) {
      ADD_FAILURE() << "cannot prepare " << d << ": " << std::strerror(errno);
      return child_result::failed;
    }
  }
  const child_result result = in_child([&] {
    const unsigned id = kUnprivilegedId;
    ASSERT_EQ(::setgroups(0, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::setresgid(id, id, id), 0) << std::strerror(errno);
    ASSERT_EQ(::setresuid(id, id, id), 0) << std::strerror(errno);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // the change of user cleared it
    // A home of its own: the test process's folders are closed to this user.
    ASSERT_TRUE(point_home_folders_at(env)) << env;
    fn(dir);
  });
  remove_tree(dir);
  remove_tree(env);
  if (own_base) remove_tree(base);
  return result;
}

bool private_namespaces(bool host_name) {
  const int flags = CLONE_NEWNS | (host_name ? CLONE_NEWUTS : 0);
  if (::geteuid() != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | flags) != 0) return false;
    // The same ids inside, so that files keep their owner and names built from the id hold.
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return false;
    }
  } else if (::unshare(flags) != 0) {
    return false;
  }
  // Mounts made from here on stay in this process.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

namespace {
bool g_private_process_table = false;

int exit_status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
}  // namespace

bool enter_private_process_table() {
  // The mount table first (a private /proc needs one), then the process table, so that a
  // refusal leaves the process as it was for what it forks.
  if (!private_namespaces() || ::unshare(CLONE_NEWPID) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t first = ::fork();  // the table's first process
  if (first < 0) {
    std::perror("fork");
    ::_exit(70);
  }
  if (first > 0) {
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(exit_status_of(status));
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    std::perror("mount /proc");
    ::_exit(70);
  }
  const pid_t runner = ::fork();
  if (runner < 0) {
    std::perror("fork");
    ::_exit(70);
  }
  if (runner == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    g_private_process_table = true;
    return true;
  }
  // Orphans of the tests come here; the end of this process ends every one left.
  int status = 0;
  for (;;) {
    int s = 0;
    const pid_t got = ::waitpid(-1, &s, 0);
    if (got == runner) {
      status = s;
      break;
    }
    if (got < 0 && errno != EINTR) break;
  }
  ::_exit(exit_status_of(status));
}

bool in_private_process_table() { return g_private_process_table; }

}  // namespace testenv
