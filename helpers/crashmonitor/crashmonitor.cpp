/*
 * Waits beside a running program and has a dump of it written when it crashes. run sets up the log
 * and a crash filter of its own, finds the process by id or by name, and hands it to
 * watch_for_crash. That function blocks on a named mutex, then reads the crash record from shared
 * memory and passes it to writeMiniDump. The record counts only once the wait has ended, so the
 * memory is mapped after it. A process that was not found does not end the watch, because the
 * record carries an id that can serve instead.
 */
#include "crashmonitor.h"

#include <cstdio>
#include <cstring>

#include "diaglib/crashdump.h"
#include "diaglib/diaglog.h"
#include "oscompat/crashhandover.h"
#include "oscompat/namedmutex.h"
#include "oscompat/sharedmemory.h"

namespace crashmonitor {
namespace {

// After the mutex was abandoned the program is ending: how long its end may take to settle,
// so that its exit code can be read.
constexpr int kEndingProgramWaitMs = 5000;

// Starts at the highest byte so that each shift makes room for the next lower one: the bytes 34 12
// 00 00 give 0x1234. It works byte by byte, so p needs no alignment.
std::uint64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// The digits are gathered without their sign and the range is checked on that magnitude: "12abc"
// gives 12, "-1" gives 4294967295, and "4294967296" is out of range. On failure value stays 0,
// which open_process_by_id relies on.
id_conversion convert_process_id(const std::string& text) {
  id_conversion out;
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') {
    out.error = "invalid stoul argument";
    return out;
  }
  std::uint64_t magnitude = 0;
  bool too_large = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
    if (magnitude > 0xFFFFFFFFull) {
      too_large = true;
      magnitude = 0x100000000ull;  // stays past the range while the digits go on
    }
  }
  if (too_large) {
    out.error = "stoul argument out of range";
    return out;
  }
  out.ok = true;
  // For "-0" the subtraction gives 0x100000000, which the mask brings back to 0.
  out.value = static_cast<std::uint32_t>(negative ? (0x100000000ull - magnitude) & 0xFFFFFFFFull : magnitude);
  return out;
}

oscompat::process_handle open_process_by_id(const std::string& id_text) {
  LogLine(LogLevel::Info) << "R\uFFFDcup\uFFFDration processus par ID, id_processus=\"" << id_text << "\"";
  const id_conversion id = convert_process_id(id_text);
  if (!id.ok) LogLine(LogLevel::Warn) << "Erreur de conversion : " << id.error;
  oscompat::process_handle process;
  // A text that could not be converted also ends here, since its value stayed 0; it logs both
  // warnings.
  if (id.value == 0) {
    LogLine(LogLevel::Warn) << "Erreur, processId=0";
    return process;
  }
  if (!process.open(id.value)) LogLine(LogLevel::Warn) << "Impossible d'ouvrir le processus, processId=" << id.value;
  return process;
}

oscompat::process_handle open_process_by_name(const std::string& name) {
  LogLine(LogLevel::Warn) << "ID processus manquant";
  LogLine(LogLevel::Info) << "R\uFFFDcup\uFFFDration processus par nom, nom_processus=\"" << name << "\"";
  oscompat::process_handle process;
  std::uint32_t pid = 0;
  if (!oscompat::find_process_by_name(name, pid)) {
    LogLine(LogLevel::Warn) << "Impossible de cr\uFFFDer un snapshot";
    return process;
  }
  // The search worked but found no process: the empty handle is returned without a further log
  // line.
  if (pid == 0) return process;
  LogLine(LogLevel::Info) << "id_processus=" << pid;
  if (!process.open(pid)) LogLine(LogLevel::Warn) << "Impossible d'ouvrir le processus, processId=" << pid;
  return process;
}

std::string exit_code_text(std::uint32_t code) {
  switch (code) {
    case 0: return "exit_code=0 (OK)";
    case 1: return "exit_code=1 (terminated)";
    case 3: return "exit_code=3 (abort)";
    case 255: return "exit_code=0x000000FF (crash + user action)";
    case 0x40000015: return "exit_code=0x40000015 (shutdown)";
    case 0x40010004: return "exit_code=0x40010004 (dbg terminated)";
    case 0xC0000005: return "exit_code=0xC0000005 (access violation)";
    case 0xC00000FD: return "exit_code=0xC00000FD (stack overflow)";
    case 0xC000013A: return "exit_code=0xC000013A (killed)";
    case 0xCFFFFFFF: return "exit_code=0xCFFFFFFF (hang + user action)";
    default: {
      // The longest text has 12 characters, 8 hexadecimal digits and the NUL, 21 bytes in all;
      // code 139 gives "exit_code=0x8b".
      char text[32];
      std::snprintf(text, sizeof text, "exit_code=0x%x", code);
      return text;
    }
  }
}

void log_exit_code(const oscompat::process_handle& process) {
  if (!process.valid()) {
    LogLine(LogLevel::Warn) << "Impossible de r\uFFFDcup\uFFFDrer le code de sortie";
    return;
  }
  std::uint32_t code = 0;
  if (!process.exit_code(code)) {
    LogLine(LogLevel::Warn) << "Erreur lors de la r\uFFFDcup\uFFFDration du code de sortie";
    return;
  }
  LogLine(LogLevel::Info) << exit_code_text(code);
}

int watch_for_crash(const std::string& dump_template, oscompat::process_handle process) {
  oscompat::named_mutex mutex;
  const bool have_mutex = mutex.open(kCrashMutexName) == oscompat::named_mutex::ERROR_SUCCESS;
  LogLine(LogLevel::Info) << "Chemin fichier dump : \"" << dump_template << "\"";
  if (!have_mutex) {
    LogLine(LogLevel::Warn) << "Le mutex n'existe pas (ZU Zaror n'est surement pas lanc\uFFFD), fin d'execution";
    return -1;
  }
  LogLine(LogLevel::Info) << "Mutex ouvert";
  oscompat::shared_memory memory;
  if (memory.open(kCrashSharedMemoryName) != oscompat::shared_memory::ERROR_SUCCESS) {
    LogLine(LogLevel::Warn) << "Impossible d'ouvrir la m\uFFFDmoire partag\uFFFDe";
    return -1;
  }
  LogLine(LogLevel::Info) << "M\uFFFDmoire partag\uFFFDe ouverte";
  LogLine(LogLevel::Info) << "Attente de signaux...";
  // Blocks with no time limit. Both ways of getting the mutex lead on to the record; which one it
  // was decides only whether the program's end is awaited below.
  const std::uint32_t wait = mutex.wait(oscompat::named_mutex::INFINITE);
  if (wait != oscompat::named_mutex::WAIT_OBJECT_0 && wait != oscompat::named_mutex::WAIT_ABANDONED) {
    LogLine(LogLevel::Warn) << "Erreur lors de l'attente : " << wait;
    return -1;
  }
  LogLine(LogLevel::Info) << "Arret du processus parent";
  // Here the mutex is let go as the program's files close, a moment before it has ended.
  if (wait == oscompat::named_mutex::WAIT_ABANDONED) process.wait_for_end(kEndingProgramWaitMs);
  log_exit_code(process);
  const auto* view = static_cast<const unsigned char*>(memory.map());
  if (!view || memory.size() < sizeof(CrashRecord)) {
    LogLine(LogLevel::Warn) << "Erreur Lecture donn\uFFFDes de crash";
    return -1;
  }
  CrashRecord record;
  record.thread_id = static_cast<std::uint32_t>(little_endian(view, 4));
  record.process_id = static_cast<std::uint32_t>(little_endian(view + 4, 4));
  record.exception_pointers = little_endian(view + 8, 8);
  // Without exception pointers no crash was recorded, so an ordinary end of the program leaves
  // here.
  if (record.exception_pointers == 0) {
    LogLine(LogLevel::Info) << "Aucune donn\uFFFDe \uFFFD lire";
    return -1;
  }
  LogLine(LogLevel::Info) << "Donn\uFFFDes de crash lues";
  // With no handle from the command line, the id in the record is the last way to reach the
  // program.
  if (!process.valid() && !process.open(record.process_id)) {
    LogLine(LogLevel::Warn) << "Erreur ouverture processus";
    return -1;
  }
  writeMiniDump(record, process, dump_template, true);
  return 0;
}

int run(int argc, char** argv) {
  const std::string processor = diaglib::build_processor();
  DiagLogger::instance()->configure("crashMonitor " + std::string(kVersion) + " " + processor,
                                    basePathProvider("QueltDadaz/Logs/crashMonitor.log"), 1000000, 500000);
  installCrashFilter(basePathProvider("QueltDadaz/Dumps/[crashMonitor][" + std::string(kVersion) + "][" + processor +
                                      "][<TIME>].dmp"));
  try {
    if (argc < 2) {
      LogLine(LogLevel::Warn) << "Erreur pas de nom de fichier d\uFFFDfini";
      return 1;
    }
    // With the template alone the program is looked up by name; a second argument is taken as its
    // id, even when it is no number.
    oscompat::process_handle process = argc == 2 ? open_process_by_name(kProgramName) : open_process_by_id(argv[2]);
    return watch_for_crash(argv[1], std::move(process));
  } catch (...) {
    return -1;
  }
}

}  // namespace crashmonitor
