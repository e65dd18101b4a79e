#include "handlers/commandfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <mutex>

#include "runtime/applogger.h"
#include "runtime/syshelpers.h"

namespace {
std::mutex g_folder_mutex;
std::string g_test_folder;
constexpr char kShell[] = "/bin/sh";
}  // namespace

namespace commandfile {

std::string folder() {
  {
    std::lock_guard<std::mutex> g(g_folder_mutex);
    if (!g_test_folder.empty()) return g_test_folder;
  }
  return application_dir();
}

bool run(const std::string& name) {
  const std::string dir = folder();
  const std::string path = dir + name;
  struct stat st {};
  if (dir.empty() || dir.front() != '/' || name.find('/') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    log_warning(QString::fromStdString("[DBG] Fichier de commande introuvable : " + path));
    return false;
  }
  // The shell reads the file as a script: it need not be executable, and nothing is looked up
  // on PATH or handed to the desktop. The file learns which instance to wait for.
  QProcess process;
  process.setProgram(QString::fromLatin1(kShell));
  process.setArguments(QStringList{QString::fromStdString(path)});
  process.setWorkingDirectory(QString::fromStdString(dir));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QUELT_PREVIOUS_PID"), QString::number(::getpid()));
  process.setProcessEnvironment(environment);
  if (!process.startDetached()) {
    log_warning(QString::fromStdString("[DBG] Impossible de lancer le fichier de commande : " + path));
    return false;
  }
  log_info("[DBG] Fichier de commande lance : " + path);
  return true;
}

namespace testing {
void set_folder(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_folder_mutex);
  g_test_folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
}
}  // namespace testing

}  // namespace commandfile
