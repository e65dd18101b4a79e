#pragma once
// Runs part of a test in a forked child of the test process: under a user without privileges,
// so that permission checks bite when the suite runs as root too, or in namespaces of its own
// (a private mount table or host name). Only the forking thread lives on in the child: the
// code given must not rely on threads already running (a logger created inside starts its own).
// Failures inside the child are printed by the child and fail the test.
#include <functional>
#include <string>

namespace testenv {

// The user and group a test running as root drops to ("nobody").
inline constexpr unsigned kUnprivilegedId = 65534;

enum class child_result { passed, failed, skipped };

// Runs fn in a forked child and waits for it (bounded by timeout_ms, then killed). A child
// that crashes, times out or records a test failure is `failed`; one where fn used
// GTEST_SKIP is `skipped`.
child_result in_child(const std::function<void()>& fn, int timeout_ms = 120000);

// Runs fn(dir) in a forked child under a user without privileges, dir being a fresh folder
// that user owns: as root, with user and group kUnprivilegedId (HOME and the XDG folders then
// point below dir); as any other user, as that user, with a folder of make_temp_dir.
child_result as_unprivileged(const std::function<void(const std::string& dir)>& fn);

// Inside a child: gives the process a private mount table (and a private host name when
// `host_name`), entering a user namespace of its own first when not root, with the same user
// and group ids. False when the system refuses.
bool private_namespaces(bool host_name = false);

// For a test binary whose tests start, look up and stop processes by name: called first in
// main, it moves the rest of the run into a process table of its own (a PID namespace with its
// own /proc, through a user namespace with the same ids when not root), so that tests running
// beside it, of this checkout or another, neither see nor stop each other's processes. It
// returns in the process that runs the tests; the namespace's first process reaps every orphan
// and ends with the tests' status. False, with nothing changed, when the system refuses.
bool enter_private_process_table();
// Whether this process runs in such a table.
bool in_private_process_table();

}  // namespace testenv

// Runs the code in a child (see in_child); the test is skipped when the child was, and fails
// when the child failed.
#define TESTENV_IN_CHILD(...)                                                         \
  do {                                                                                \
    const ::testenv::child_result child_result_ = (__VA_ARGS__);                      \
    if (child_result_ == ::testenv::child_result::skipped)                            \
      GTEST_SKIP() << "skipped in the child process (reason above)";                  \
    ASSERT_EQ(child_result_, ::testenv::child_result::passed) << "child process failed"; \
  } while (0)
