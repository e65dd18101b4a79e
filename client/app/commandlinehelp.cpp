/*
 * Answers the two questions the program can settle from its arguments alone: how it is used and
 * which version it is. The answering function looks at the first argument, has one of the two text
 * builders make the whole text, prints it to standard output and hands back an exit code. An empty
 * result means that nothing was printed and the start can go on. No state is kept between calls.
 */
#include "commandlinehelp.h"

#include <cstdio>
#include <cstring>

#include "runtime/version.h"

// Ends without a newline, so a caller that prints it adds its own.
std::string version_text() {
  return std::string(quelt::kProgramName) + " " + quelt::kReleaseText + " (build " + quelt::kProgramVersion + ")";
}

std::string command_line_help_text() {
  // The std::string comes first because two C strings can't be joined with +. The raw literal
  // opens with " [WORDS]" to finish the usage line, and a parenthesis followed directly by a
  // double quote inside it would end it early. Nothing ties this text to the parsing:
  // command_line_task matches the task words and their exact count (override needs argc 5), so
  // change both together.
  return std::string("Usage: ") + quelt::kProgramName +
         R"( [WORDS]

Keeps folders of this computer in step with folders on a file platform.
Without words: the first-run setup when nothing is configured yet (platform address,
browser login, local folder, platform folders), otherwise the configured folders are
synchronised, with a tray icon. One instance runs per user; a second start ends with 1.

A first task, on a configuration without tasks:
  override local|remote|auto FOLDER REMOTE_ID   both ways; which side wins the first sync
  download_only FOLDER REMOTE_ID                from the platform only
  upload_only FOLDER REMOTE_ID                  to the platform only

Maintenance procedures (they report in the log, then the program ends with 0):
  conflict [fix] [FOLDER_ID]       false conflict copies in a platform folder tree
  junkfiles [fix] [FOLDER_ID]      junk files and folders in a platform folder tree
  dltoroot [fix] [FOLDER_ID]       files of a platform root that also lie deeper in it
                                   (fix: delete what was found; no FOLDER_ID: the first root)
  resetevents [all|TASK_ID]        lists the tasks, or forgets their stored event numbers
  pathprecomposition FOLDER [rename]
                                   names not in Unicode normal form C (rename: compose them)

Settings for this run:
  threadsnumber N                  transfer threads (1 to 16)
  sudo                             super-user mode

Options:
  --platform-address ADDRESS       the platform of a first start: the setup shows it; with
                                   task words and no settings yet, the program logs in there
                                   through the browser without the setup, then makes the task
  --help, -h                       this text
  --version                        the version

Other:
  fw-drive://oauth?...             hands a browser login's answer to the running instance
  service                          runs under a service manager (none on a desktop: ends with 1)

Without a display the program needs Qt's offscreen platform: QT_QPA_PLATFORM=offscreen.
Settings, state and logs: $XDG_DATA_HOME/QueltDadaz (Logs/log.txt), registry values and the
secrets key: $XDG_CONFIG_HOME/QueltDadaz.

Try it without an account: bash scripts/run.sh in the project's folder starts a local
platform on this machine and the program against it.
)";
}

// The optional holds 0 once a text was printed, so test whether it has a value, not the number.
std::optional<int> answer_help_or_version(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  // Later words aren't looked at: "sudo --help" gives no answer here.
  const char* word = argv[1];
  std::string text;
  if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0)
    text = command_line_help_text();
  else if (std::strcmp(word, "--version") == 0)
    text = version_text() + "\n";
  else
    return std::nullopt;
  // fputs adds no newline; the help text already ends with one.
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}
