/*
 * Wraps the operating system and Qt for the rest of the program. Paths come from the Qt
 * application object when it exists and from /proc otherwise; starting programs and opening files,
 * folders and mail drafts go through oscompat. Lookups of the user, the computer and the program
 * file report failure by false or empty text. What stays between calls is the default alphabet and
 * the set of icon names, each built once on first use.
 */
#include "runtime/syshelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <malloc.h>

#include <cstdlib>
#include <random>

#include <mutex>
#include <pwd.h>
#include <set>
#include <unistd.h>
#include <vector>

#include "oscompat/desktopopen.h"
#include "oscompat/servicemanager.h"
#include "oscompat/shellexecute.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"

// The file-type icons live in the resources of this static library.
static void init_icon_resources() { Q_INIT_RESOURCE(core_icons); }

std::string application_file() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath().toStdString();
  // Before (or without) the application object, ask the system.
  char buf[4096];
  // readlink adds no terminator and returns the byte count, or -1 on failure, so the text is built
  // from that count.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

std::string application_dir() {
  if (QCoreApplication::instance()) return (QCoreApplication::applicationDirPath() + "/").toStdString();
  const std::string file = application_file();
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

bool current_user_sid(std::string& out) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r also returns 0 when the user has no entry, leaving found null. The strings of pw
  // point into buf, which must live until the name is copied.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) {
    return false;
  }
  const std::string name = found->pw_name;
  if (name.empty()) return false;
  out = name;
  return true;
}

std::string computer_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return {};
  // It stands for the NetBIOS name, which has at most 15 characters; a character is cut whole.
  std::string name = buf;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so only the other bytes are
    // counted. The cut falls just before the 16th character: fifteen two-byte letters keep all 30
    // bytes.
    const bool starts_character = (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80;
    if (starts_character && ++characters > kComputerNameMaxCharacters) {
      name.resize(i);
      break;
    }
  }
  return name;
}

std::string system_locale_name() { return QLocale::system().name().toStdString(); }

// The side follows from where the usable area falls short of the screen. On a 1920x1080 screen at
// the origin, an area starting at y 40 means top and one starting at x 72 means left; an area at
// 0,0 of full width but 1040 high means bottom, with y 1040. Equal or empty rectangles leave side
// 0.
taskbar_area taskbar_position(const QRect& s, const QRect& a) {
  taskbar_area r;
  if (s.width() == 0 || s.height() == 0 || a.width() == 0 || a.height() == 0 || a == s) return r;
  if (a.x() != 0 || a.y() != 0) {
    if (a.x() <= 0) {
      r.side = 1;
      r.width = s.width();
      r.height = a.y();
    } else {
      r.side = 2;
      r.width = a.x();
      r.height = s.height();
    }
  } else if (a.width() == s.width()) {
    r.side = 4;
    r.y = a.height();
    r.width = s.width();
    r.height = s.height();
  } else {
    r.side = 3;
    r.x = a.width();
    r.width = s.width();
    r.height = s.height();
  }
  return r;
}

// For 5.2 the order of the tests decides: workstation wins over the suite mask bit, and that bit
// over server_r2. Majors other than 5 and 6 give 0, 10 included.
int windows_version_class_of(int major, int minor, bool workstation, unsigned suite_mask, bool server_r2) {
  if (major == 5) {
    if (minor == 0) return 1;
    if (minor == 1) return 2;
    if (minor == 2) {
      if (workstation) return 2;
      if (suite_mask & 0x8000u) return 4;
      if (server_r2) return 5;
      return 3;
    }
    return 0;
  }
  if (major == 6) {
    switch (minor) {
      case 0: return workstation ? 6 : 7;
      case 1: return workstation ? 9 : 8;
      case 2: return workstation ? 11 : 10;
      case 3: return workstation ? 11 : 12;
      default: return 0;
    }
  }
  return 0;
}

int windows_version_class() {
  constexpr int kNewest = 11;
  const char* forced = std::getenv("QUELT_TEST_OS_CLASS");
  if (!forced || !*forced) return kNewest;
  char* end = nullptr;
  const long value = std::strtol(forced, &end, 10);
  // The whole text must be a number from 0 to 64: "7" gives 7, while "7x", "65" and "-1" fall back
  // to 11.
  return *end == 0 && value >= 0 && value <= 64 ? static_cast<int>(value) : kNewest;
}

bool service_is_installed(const std::string& name, bool& installed) {
  // Set first, so that an unknown answer also leaves it false.
  installed = false;
  switch (oscompat::query_service(name)) {
    case oscompat::service_query::installed: installed = true; return true;
    case oscompat::service_query::not_installed: return true;
    case oscompat::service_query::unknown: break;
  }
  return false;
}

bool shell_execute(const std::string& file, const std::vector<std::string>& args, bool wait, int* exit_code,
                   bool elevate, int timeout_ms) {
  oscompat::exec_request request;
  request.file = file;
  request.args = args;
  request.elevate = elevate;
  // An exit code exists only once the program has ended, so asking for one forces the wait.
  request.wait = wait || exit_code != nullptr;
  request.timeout_ms = timeout_ms;
  const oscompat::exec_record r = oscompat::shell_execute(request);
  if (r.timed_out) {
    log_error("[DBG] Le programme " + file + " n'a pas fini apres " + std::to_string(timeout_ms) +
              " ms : il a ete arrete");
    return false;
  }
  if (exit_code && r.exit_code) *exit_code = *r.exit_code;
  return r.started;
}

bool shell_execute(const std::string& file, const std::string& parameters, bool wait, int* exit_code,
                   bool elevate) {
  return shell_execute(file, oscompat::split_command_line(parameters), wait, exit_code, elevate);
}

void show_in_explorer(const std::string& path) {
  // absolutePath() leaves out the last component: "/a/b/c.txt" opens "/a/b".
  const QFileInfo info(QString::fromStdString(path));
  oscompat::desktop_open(info.absolutePath().toStdString());
}

void open_local_path(const std::string& path) { oscompat::desktop_open(path); }

std::string mailto_text(const std::string& recipient, const std::string& subject, const std::string& body) {
  // Encoded here so that no part can add fields ("&cc=", "?bcc=") to the draft.
  std::string text = "mailto:";
  if (!recipient.empty()) text += percent_encode(recipient);
  if (!subject.empty()) text += "?subject=" + percent_encode(subject);
  // The first field present takes "?" and a second one "&", so a body without a subject starts
  // with "?body=".
  if (!body.empty()) text += (subject.empty() ? "?body=" : "&body=") + percent_encode(body);
  return text;
}

void mailto_url(const std::string& recipient, const std::string& subject, const std::string& body) {
  oscompat::desktop_open(mailto_text(recipient, subject, body));
}

namespace {

// A uniform number in [0, n) from 32-bit draws, redrawing beyond the last full bucket.
std::uint32_t uniform_below(std::random_device& rd, std::uint32_t n) {
  // Plain modulo would favour the low numbers. With n = 95 a bucket holds 45210182 draws, and the
  // 95 buckets cover 0 to 4294967289; the six draws above that divide to 95 and are redrawn. n
  // must not be 0, which random_string ensures by refusing an empty alphabet.
  const std::uint64_t range = 0x100000000ULL;
  const std::uint64_t bucket = range / n;
  for (;;) {
    const std::uint64_t v = static_cast<std::uint32_t>(rd()) / bucket;
    if (v < n) return static_cast<std::uint32_t>(v);
  }
}

const std::string& default_alphabet() {
  static const std::string a =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ ";
  return a;
}

}  // namespace

std::string random_string(int min_len, int max_len, const std::string* alphabet) {
  if (min_len <= 0 || max_len <= 0 || max_len < min_len) return {};
  // A null alphabet means the default one, but an empty one leaves nothing to draw from and gives
  // empty text.
  if (alphabet && alphabet->empty()) return {};
  const std::string& chars = alphabet ? *alphabet : default_alphabet();
  std::random_device rd;
  int len = min_len;
  if (min_len < max_len) len += static_cast<int>(uniform_below(rd, static_cast<std::uint32_t>(max_len - min_len + 1)));
  std::string out;
  out.reserve(static_cast<size_t>(len));
  for (int i = 0; i < len; ++i) out += chars[uniform_below(rd, static_cast<std::uint32_t>(chars.size()))];
  return out;
}

std::string random_string(int min_len, int max_len, const std::string& alphabet) {
  return random_string(min_len, max_len, &alphabet);
}

namespace {

const std::set<QString>& icon_names() {
  static std::once_flag once;
  static std::set<QString> names;
  std::call_once(once, [] {
    // Resources in a static library must be registered before the folder is listed, or the set
    // would stay empty for the whole run.
    init_icon_resources();
    for (const QString& n : QDir(QStringLiteral(":/ext")).entryList(QDir::Files)) names.insert(n);
  });
  return names;
}

}  // namespace

// Expects the extension without its dot. "JPG" becomes "jpg" and then "jpeg", the one name looked
// up for both spellings; an empty extension gets the generic icon.
QString file_type_icon(const QString& extension) {
  QString name = extension.toLower();
  if (name == QLatin1String("jpg")) name = QStringLiteral("jpeg");
  if (icon_names().count(name)) return QStringLiteral(":ext/") + name;
  return QStringLiteral(":ext/generic");
}

QString file_type_icon_for_path(const QString& path) { return file_type_icon(QFileInfo(path).completeSuffix()); }

QString folder_icon() { return QStringLiteral(":ext/folder"); }
