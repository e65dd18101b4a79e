#pragma once
// Crash dumps: the writer that dumps any process of the user (the crash monitor dumps the
// program from outside), and the crash filter that a deliverable installs for its own process.
//
// A dump is a file of our own format (dumpformat.md): the crash record, the signal and the
// crashing thread's registers, every thread with its registers and stack, the memory that the
// stacks and registers point into (bounded), and the mapped files they point into.
//
// The filter is a handler of the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGSYS) on an alternate stack for the installing thread, plus a terminate handler for
// uncaught exceptions. It writes the dump with async-signal-safe calls only (paths, log and
// memory prepared at installation), then hands the signal on to the handler it replaced, or
// to the default action, so the process still ends as it would have.
#include <cstdint>
#include <string>

#include "diaglib/diaglog.h"
#include "oscompat/crashhandover.h"
#include "oscompat/processes.h"

// The token of a dump path template that the local time replaces.
inline constexpr const char* kDumpTimeToken = "<TIME>";

// Dumps `process` into the template's path, "<TIME>" replaced by dumpTimestamp(); the folder
// is created when missing, the file created anew (0600). `client_pointers`: the record's
// exception pointers are addresses in the dumped process (else in the caller). Returns 1;
// what happened is in the log.
long writeMiniDump(const CrashRecord& record, const oscompat::process_handle& process,
                   const std::string& dump_template, bool client_pointers);

// The local time now as "%d-%m-%y %H-%M-%S".
std::string dumpTimestamp();

// Stores the provider, asks it for the template once, and installs the filter. The handlers
// in place before are kept and called after the dump.
void installCrashFilter(PathProvider dump_path_provider);
// Puts back the handlers the filter replaced, where the filter's are still in place (a
// library that installed it and is unloaded).
void uninstallCrashFilter();
// Takes the filter out (as uninstallCrashFilter) and frees everything the library holds: the
// filter's state and memory, the logger's configuration, the open log. What a library calls
// when it is unloaded, so that nothing of it stays behind; a later configure or
// installCrashFilter starts afresh.
void releaseDiagnostics();
// The provider installCrashFilter stored (empty before).
const PathProvider& dumpPathProvider();

// The filter itself: logs, and dumps the current process with the pointers' crash. Only
// async-signal-safe calls. Returns 1.
long crashFilter(crash_exception_pointers* pointers);
