/*
 * Support code for the GUI tests: it puts the fonts, style sheet, language and stored settings in
 * place, then shows a window, grabs its picture and checks the texts on it. Both text checks run
 * collect over the window and its visible descendants to fill one list of strings, then filter
 * that list, once for bare message keys and once for lines of other catalogues.
 * check_window_in_every_language chains these steps for each language. The loaded language is
 * process-wide state, so use_language lets background jobs end before it changes, and screenshot
 * paths follow it.
 */
#include "guitestsupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QWindow>

#include "libcurlinit.h"
#include "main/programdialogs.h"
#include "main/programgui.h"
#include "runtime/translations.h"
#include "serverservicesdouble.h"
#include "services/jobs.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "widgets/appfonts.h"
#include "widgets/stylesheetdialog.h"

namespace guitest {
namespace {

// OpenSSL and libcurl start before anything else uses them, as in the program, so OpenSSL has
// no exit clean-up: a jobs' pool thread counts as ended before its thread-locals go, and its
// connection share, given back there, takes OpenSSL's locks while the process exits.
const libcurl_init g_curl_first;

// The jobs a test's windows started end before the process does: the program drains them at
// its quit, a test binary would otherwise leave a platform call starting while the libraries'
// exit handlers (OpenSSL's among them) tear down, and crash after every test passed.
class JobsEndBeforeExit : public ::testing::Environment {
 public:
  // GoogleTest calls this after the last test and before RUN_ALL_TESTS returns, so a failure added
  // here still fails the run.
  void TearDown() override {
    if (!appjobs::drain(60000)) ADD_FAILURE() << "background jobs still ran a minute after the tests";
  }
};
// GoogleTest owns the environment and deletes it, so it must not be deleted here. The registration
// runs during static initialisation, before main starts the tests.
[[maybe_unused]] ::testing::Environment* const g_jobs_end =
    ::testing::AddGlobalTestEnvironment(new JobsEndBeforeExit);

// Walks the model depth first below parent. Children are sought under column 0 only, where Qt's
// tree models hang them by convention.
void collect_model(const QAbstractItemModel* model, const QModelIndex& parent, QStringList& out) {
  if (!model) return;
  for (int r = 0; r < model->rowCount(parent); ++r) {
    for (int c = 0; c < model->columnCount(parent); ++c) {
      const QModelIndex index = model->index(r, c, parent);
      out << index.data(Qt::DisplayRole).toString() << index.data(Qt::ToolTipRole).toString();
      if (c == 0) collect_model(model, index, out);
    }
  }
}

// Reads the actions rather than the screen, so submenus that were never opened are covered too.
void collect_menu(const QMenu* menu, QStringList& out) {
  out << menu->title();
  for (const QAction* a : menu->actions()) {
    if (!a->isVisible()) continue;
    out << a->text() << a->toolTip();
    if (a->menu()) collect_menu(a->menu(), out);
  }
}

// Reduces rich text to what a reader sees: "<b>Sync</b> now" gives "Sync now".
QString plain(const QString& text) {
  return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// The casts stand side by side without else, and a widget matching none still gives its title and
// tips. Empty strings may enter the list: they match neither the key pattern nor a catalogue line.
void collect(QWidget* w, QStringList& out) {
  out << w->windowTitle() << w->toolTip() << w->statusTip();
  if (auto* label = qobject_cast<QLabel*>(w)) out << plain(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) out << edit->text() << edit->placeholderText();
  if (auto* box = qobject_cast<QGroupBox*>(w)) out << box->title();
  if (auto* text = qobject_cast<QTextEdit*>(w)) out << text->toPlainText() << text->placeholderText();
  if (auto* text = qobject_cast<QPlainTextEdit*>(w)) out << text->toPlainText() << text->placeholderText();
  if (auto* combo = qobject_cast<QComboBox*>(w))
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
  if (auto* tabs = qobject_cast<QTabBar*>(w))
    for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i) << tabs->tabToolTip(i);
  if (auto* menu = qobject_cast<QMenu*>(w)) collect_menu(menu, out);
  // Starts at the view's own root, so a view set on a subtree adds only the rows below it.
  if (auto* view = qobject_cast<QAbstractItemView*>(w)) collect_model(view->model(), view->rootIndex(), out);
}

}  // namespace

TcpServer& quiet_server() {
  // Never freed, as the program's own: a hub may still hold a thread handed it at the exit.
  static TcpServer* const server = [] {
    // Both services are left allocated like the server, so it can never outlive them.
    static auto* const updates = new servertest::TestUpdates();
    static auto* const dialogs = new ProgramDialogs();
    return new TcpServer(TcpServer::Options{}, ServerServices{updates, dialogs});
  }();
  return *server;
}

startup_gui& quiet_startup_gui() {
  static ProgramStartupGui* const gui = new ProgramStartupGui();
  return *gui;
}

void use_program_look() {
  appfonts::instance();
  qApp->setStyleSheet(QString());
  StyleSheetDialog::loadGlobalStyleSheet();
  QCursor::setPos(0, 0);
}

void pump() {
  QApplication::processEvents(QEventLoop::AllEvents);
  // processEvents alone leaves deleteLater objects alive when no event loop returns to them, so
  // their deletion events are sent here. The null receiver means every object.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

const std::vector<std::string>& languages() {
  static const std::vector<std::string> codes = {"en", "fr", "es", "pt", "cn"};
  return codes;
}

void use_language(const std::string& code) {
  // A window's job may still read the catalogue (a state line): it changes only once they ended.
  if (!pump_until([] { return appjobs::running() == 0; })) ADD_FAILURE() << "background jobs still ran";
  // Reached after a time-out as well: the failure is recorded, yet the test goes on in the
  // language it asked for.
  translations::instance()->load_for_locale(code);
}

// For language "fr" and name "setup" the path ends in "/fr/setup.png". Both values go into one arg
// call, so a "%1" inside name would not be replaced again.
QString screenshot_path(const QString& name) {
  return QStringLiteral(QUELT_SCREENSHOT_DIR "/%1/%2.png")
      .arg(QString::fromStdString(translations::instance()->language()), name);
}

// A child widget may be passed: its top-level window is what gets shown and grabbed.
QImage screenshot(QWidget* window, const QString& name) {
  window = window->window();
  if (!window->isVisible()) window->show();
  if (!QTest::qWaitForWindowExposed(window, 20000)) return {};
  QWindow* handle = window->windowHandle();
  QScreen* screen = handle ? handle->screen() : nullptr;
  if (!screen) return {};
  // The window is painted on exposure; grab until two grabs agree, so a late repaint is in.
  QImage previous;
  QImage image;
  // The first round can't succeed, as previous is still null, so at least two grabs are made. The
  // result is ignored: if the picture never settles, the last grab is saved and returned.
  pump_until([&] {
    window->repaint();
    pump();
    image = screen->grabWindow(window->winId()).toImage();
    const bool stable = !image.isNull() && image == previous;
    previous = image;
    return stable;
  });
  const QString path = screenshot_path(name);
  // QImage::save creates no directories, so the language's folder must exist first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  image.save(path, "PNG");
  return image;
}

QStringList bare_keys_shown(QWidget* window) {
  QStringList texts;
  collect(window, texts);
  for (QWidget* w : window->findChildren<QWidget*>())
    if (w->isVisibleTo(window)) collect(w, texts);
  // Needs capitals or digits joined by at least one underscore: "CV_GUI_X" matches, also inside a
  // sentence, while "OK" and "HTTP" do not.
  static const QRegularExpression key(QStringLiteral("\\b[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+\\b"));
  QStringList found;
  for (const QString& t : texts)
    if (key.match(t).hasMatch()) found << t;
  found.removeDuplicates();
  return found;
}

// Lines are compared whole and trimmed. A line that the current catalogue also holds is not
// reported, so a word spelt alike in two languages passes.
QStringList other_language_texts_shown(QWidget* window) {
  const std::string current = translations::instance()->texts_language();
  // The texts of a language's catalogue, line by line.
  const auto lines_of = [](const std::string& code) {
    QSet<QString> lines;
    for (const auto& kv : json_to_map(read_resource_text(translations::gui_resource(code))))
      for (const QString& line : QString::fromStdString(kv.second).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) lines.insert(line.trimmed());
    return lines;
  };
  const QSet<QString> mine = lines_of(current);
  QSet<QString> others;
  for (const std::string& code : translations::offered_languages())
    if (code != current) others.unite(lines_of(code));
  QStringList texts;
  collect(window, texts);
  for (QWidget* w : window->findChildren<QWidget*>())
    if (w->isVisibleTo(window)) collect(w, texts);
  QStringList found;
  for (const QString& t : texts)
    for (const QString& line : t.split(QLatin1Char('\n')))
      if (others.contains(line.trimmed()) && !mine.contains(line.trimmed())) found << line.trimmed();
  found.removeDuplicates();
  return found;
}

void check_window_in_every_language(const QString& name, const std::function<QWidget*(const std::string&)>& make) {
  // Kept so that the tests that follow get back the language they started with.
  const std::string before = translations::instance()->language();
  for (const std::string& code : languages()) {
    SCOPED_TRACE("language " + code);
    use_language(code);
    // Built after the catalogue is loaded, so texts set in the constructor are in that language.
    // The window must be on the heap, since it is deleted below.
    QWidget* window = make(code);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(screenshot(window, name).isNull());
    EXPECT_EQ(bare_keys_shown(window), QStringList());
    EXPECT_EQ(other_language_texts_shown(window), QStringList());
    delete window;
    pump();
  }
  use_language(before);
}

void store_two_tasks(const std::string& first, const std::string& second) {
  configurationmanager* holder = configurationmanager::getInstance();
  holder->setConnectionSettings("127.0.0.1", 443, true, "1", "ada", "", "", false, "", proxysettings(), false, true);
  holder->save();
  taskconfig task;
  task.local_folder = first;
  task.remote_folder_id = 11;
  ASSERT_GT(cachemanager::getInstance()->addTask(task), 0);
  // The first task went into the store directly, so the configuration reads it again before the
  // second is added through it.
  holder->reload();
  ASSERT_GT(holder->addTask(second, 12, TwoWays, NoOverride), 0);
}

bool region_has_colour(const QImage& image, const QRect& rect, QRgb colour) {
  // Clipping keeps pixel reads inside the image. A rectangle wholly outside leaves an empty one,
  // the loops don't run and the answer is false.
  const QRect r = rect.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (rgb_at(image, x, y) == (colour & 0xFFFFFFu)) return true;
  return false;
}

}  // namespace guitest
