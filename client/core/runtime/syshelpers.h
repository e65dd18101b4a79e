#pragma once
// Thin, stateless helpers around the system: the program's own folder and file, user,
// computer and locale, starting programs, opening files, folders and mail drafts, random
// text and file-type icons.
#include <QRect>
#include <QString>

#include <cstddef>
#include <string>
#include <vector>

// The program's folder with a trailing separator, and its own file.
std::string application_dir();
std::string application_file();

// Gives the heap's free pages back to the system: the allocator keeps what the program freed,
// and after a large structure is dropped (a task's whole tree) that is tens of megabytes.
void release_free_memory();

// The current user's account name (qualified by its domain when there is one).
bool current_user_sid(std::string& out);
// The computer's name (the host name, cut to kComputerNameMaxCharacters characters), or empty
// when it can't be read.
inline constexpr std::size_t kComputerNameMaxCharacters = 15;
std::string computer_name();
// The name of the system locale, language_territory (such as fr_FR).
std::string system_locale_name();

// Where the desktop's panel sits on a screen. side: 0 none or unknown, 1 top, 2 left,
// 3 right, 4 bottom.
struct taskbar_area {
  int side = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// From a screen's whole geometry and the part of it that windows may use.
taskbar_area taskbar_position(const QRect& screen, const QRect& available);

// Class of a Windows version (major.minor, workstation or server, the suite mask and the
// second server release metric); 0 for anything else.
int windows_version_class_of(int major, int minor, bool workstation, unsigned suite_mask, bool server_r2);
// Class of the running system: 11, the class of the newest systems, which the program's
// requests name and whose file-manager integration this desktop's stands for. A test
// environment may set another in QUELT_TEST_OS_CLASS.
int windows_version_class();

// Whether the named service is installed: false when it cannot tell (`installed` false then);
// true with `installed` set otherwise.
bool service_is_installed(const std::string& name, bool& installed);

// Starts a program (an executable file, given by absolute path; never looked up on PATH and
// never run through a shell) with its arguments, or opens a document or folder with the
// desktop's default program. Waits when `wait` is set or `exit_code` is given, at most
// `timeout_ms`, and then stores the exit code (-1 for a program ended by a signal; left as it
// was when none can be read); a program still running then is killed, logged, and the call
// fails. There is no elevation: `elevate` is recorded as the verb "runas" and runs it as the
// user. True when the program started (and, when waited, ended in time).
inline constexpr int kShellExecuteTimeoutMs = 120000;
bool shell_execute(const std::string& file, const std::vector<std::string>& args, bool wait,
                   int* exit_code = nullptr, bool elevate = false, int timeout_ms = kShellExecuteTimeoutMs);
// The same with the arguments in one Windows command-line text, split by the Windows rules.
bool shell_execute(const std::string& file, const std::string& parameters, bool wait, int* exit_code = nullptr,
                   bool elevate = false);
// Opens the folder that holds the path.
void show_in_explorer(const std::string& path);
// Opens a local file or folder with the desktop's default program.
void open_local_path(const std::string& path);
// Opens a mail draft. Each part is percent-encoded here, so no part can add fields.
void mailto_url(const std::string& recipient, const std::string& subject, const std::string& body);
// The mail link that mailto_url opens.
std::string mailto_text(const std::string& recipient, const std::string& subject, const std::string& body);

// Random text of a length in [min_len, max_len], drawn from the alphabet (the 95 printable
// ASCII characters when none is given) with the system's random source.
std::string random_string(int min_len, int max_len, const std::string* alphabet = nullptr);
std::string random_string(int min_len, int max_len, const std::string& alphabet);

// Resource path of the icon of a file type (":ext/generic" when there is none).
QString file_type_icon(const QString& extension);
QString file_type_icon_for_path(const QString& path);
QString folder_icon();
