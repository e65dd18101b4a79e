/*
 * Tests the message catalogue: that its resource files hold the right keys and placeholders, and
 * that texts are found, filled and chosen by language as callers expect. The keys come from a list
 * in the test data, from the JSON resources and from a scan of the client's sources, and the tests
 * compare these with one another. The catalogue is one shared instance, which the fixture destroys
 * around its tests; those that read shipped texts through it load a locale first. The choice by
 * system locale is tested in a child run of the same program.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "runtime/translations.h"

namespace {

// An unset variable gives an empty string, because a std::string cannot be built from null. Paths
// made from it then start at the root of the file system.
std::string data_dir() {
  const char* d = std::getenv("QUELT_TEST_DATA");
  return d ? d : "";
}

// key -> number of "%s" its callers pass.
std::map<std::string, int> expected_engine_keys() {
  std::map<std::string, int> keys;
  // A missing file gives an empty map, and reading stops at the first pair that does not parse.
  // The size check in the test that uses the map catches both.
  std::ifstream in(data_dir() + "/catalogue/engine_keys.txt");
  std::string key;
  int count = 0;
  while (in >> key >> count) keys[key] = count;
  return keys;
}

int placeholders(const std::string& text) {
  int n = 0;
  // Only "%s" counts, so "(~%s%)" has one placeholder.
  for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) ++n;
  return n;
}

// The prefixes of the windows' keys, which live in the GUI files; a few keys have none.
const char* const kGuiPrefixes[] = {"CV_GUI_",      "MSGBOX_",          "POPUP_",          "MAIN_MENU_",
                                    "UI_TRANSFER_", "WIZZARD_",         "CVV2_",           "TRAY_ICON_",
                                    "WARNING_",     "AUTH_ERROR_",      "SETTINGS_",       "GENERAL_SETTINGS_",
                                    "USER_SETTINGS_", "FOLDER_SETTINGS_", "BANDWIDTH_SETTINGS_", "PROXY_",
                                    "REPORT_",      "CV_ERROR_"};
const char* const kGuiKeysWithoutPrefix[] = {"CV_CONFLICT", "UI_SELECT", "UI_CHOICE", "RESET_CONFIG", "REPAIR_CONFIG"};

// Tells window keys from engine keys: "CV_GUI_BYTES" passes by its prefix and "CV_CONFLICT" only
// as a whole word, while "CV2_DOWNLOAD_DONE" matches neither list. A window key with a new prefix
// must be added above, or the tests of the GUI files reject it.
bool is_gui_key(const std::string& key) {
  for (const char* k : kGuiKeysWithoutPrefix)
    if (key == k) return true;
  for (const char* prefix : kGuiPrefixes)
    if (key.rfind(prefix, 0) == 0) return true;
  return false;
}

// Every quoted text of the program's sources that reads like a message key, with the files
// that quote it.
std::map<std::string, std::set<std::string>> keys_quoted_in_sources() {
  const QString root = QString::fromStdString(data_dir()) + "/../../client";
  // Needs an underscore inside and a letter or digit at the end. "CV_GUI_BYTES" matches, while a
  // bare prefix such as "CV_GUI_" does not and is never looked up as a key.
  const QRegularExpression re("\"([A-Z][A-Z0-9]*_[A-Z0-9_]*[A-Z0-9])\"");
  std::map<std::string, std::set<std::string>> keys;
  QDirIterator it(root, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile src(path);
    // An unreadable file is passed over without a message; the caller's lower bound on the number
    // of keys guards against a scan that found little.
    if (!src.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(src.readAll());
    for (auto m = re.globalMatch(text); m.hasNext();)
      keys[m.next().captured(1).toStdString()].insert(QDir(root).relativeFilePath(path).toStdString());
  }
  return keys;
}

// The placeholders a caller fills: "%s" in order, "%1", "%2"... by number.
std::multiset<std::string> placeholders_of(const std::string& text) {
  // A multiset keeps how often each placeholder occurs but not where, so a translation may put
  // "%2" before "%1" and still compare equal.
  std::multiset<std::string> found;
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    // A "%" at the end or before another character is plain text. Only one digit is taken, so
    // "%12" counts as "%1".
    if (at + 1 < text.size() && (text[at + 1] == 's' || (text[at + 1] >= '1' && text[at + 1] <= '9')))
      found.insert(text.substr(at, 2));
  }
  return found;
}

// After the instance is destroyed, the next call of instance() starts with an empty catalogue in
// "en". This keeps texts loaded by one test from answering in another.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override { translations::destroy_instance(); }
  void TearDown() override { translations::destroy_instance(); }
};

}  // namespace

TEST_F(Catalogue, EngineFileHoldsEveryEngineKeyWithItsPlaceholders) {
  const auto expected = expected_engine_keys();
  // This total and the two counts at the end belong together: 275 + 253 = 528. A new engine key
  // changes the total and one of the two.
  ASSERT_EQ(expected.size(), 528u);
  const message_map engine = json_to_map(read_resource_text(":/Langs/baselang.json"));
  // Equal sizes, together with every expected key being found below, mean that the file holds no
  // key beyond the list.
  ASSERT_EQ(engine.size(), expected.size());
  size_t cv = 0, cv2 = 0;
  for (const auto& kv : expected) {
    auto it = engine.find(kv.first);
    // Stops the test here, because the lines below read through the iterator.
    ASSERT_NE(it, engine.end()) << kv.first;
    EXPECT_EQ(placeholders(it->second), kv.second) << kv.first << ": " << it->second;
    EXPECT_FALSE(it->second.empty()) << kv.first;
    (kv.first.rfind("CV2_", 0) == 0 ? cv2 : cv)++;
  }
  EXPECT_EQ(cv, 275u);
  EXPECT_EQ(cv2, 253u);
}

TEST_F(Catalogue, EngineTextsQuotedByOtherPartsStandAsTheyAre) {
  // The expected texts are written out whole, so they fix the wording as well as the order in
  // which arguments are filled. Rewording one of these engine texts means changing it here too.
  translations::instance()->load_for_locale("fr_FR");
  EXPECT_EQ(get_message("CV2_PATHTOOLONG_ERROR", "/a", "4200"),
            "[Mis] itna=\"/a\" Le chemin d'accès dépasse les limites du système (4200 ; au plus 4095 octets pour un "
            "chemin, 255 pour un nom).");
  EXPECT_EQ(get_message("CV2_PATH_ACCESS_ERROR", "/x", "why"), "[Mis] itna=\"/x\" Erreur lors de l'accès au path (why).");
  EXPECT_EQ(get_message("CV_AUTHENTICATION_INFOS", "Jean", "Dupont"), "Logué en tant que : Jean Dupont.");
  EXPECT_EQ(get_message("CV2_OPEN_FILE_ERROR", "Blo", "/f"), "[Blo] fina=\"/f\" Impossible d'ouvrir le fichier local.");
  EXPECT_EQ(get_message("CV2_CONFLICT_RENAME", "2"), "Conflit 2");
  EXPECT_EQ(get_message("CV2_LONG_LOG_MSG_HEADER"), "-------");
  EXPECT_EQ(get_message("CV2_DOWNLOAD_DONE", "/f", "1", "2", "50.00", "7"),
            "[API] fina=\"/f\" Fichier téléchargé. Transféré : 1 octet(s), Total : 2 octet(s) (~50.00%). (7 ms)");
}

TEST_F(Catalogue, RepeatedKeyTakesItsLastText) {
  translations::instance()->load_for_locale("en_US");
  // English is loaded, yet this text is French: engine texts come from baselang.json, and the
  // locale picks only the GUI file.
  EXPECT_EQ(get_message("CV2_OPEN_CACHE_ERROR", "/db"), "[SQL] fina=\"/db\" Impossible d'ouvrir le fichier de cache.");
  EXPECT_EQ(get_message("CV_GUI_UPDATE_HELPER_BUTTON"), "Update now");
  // The raw file really holds the key twice.
  QFile f(":/Langs/baselang.json");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Counted in the raw bytes, since parsing keeps only one of the two entries. Without the
  // repetition, the check of the last text would prove nothing.
  EXPECT_EQ(f.readAll().count("\"CV2_OPEN_CACHE_ERROR\""), 2);
}

TEST_F(Catalogue, KeysUsedInCodeAreInTheEngineFile) {
  // The sources are next to the test data.
  const QString root = QString::fromStdString(data_dir()) + "/../../client";
  const message_map engine = json_to_map(read_resource_text(":/Langs/baselang.json"));
  // Matches "CV_" and "CV2_" keys, while the lookahead leaves out those that go on with "GUI_".
  const QRegularExpression re("\"(CV2?_(?!GUI_)[A-Z0-9_]+)\"");
  QDirIterator it(root, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  int files = 0;
  std::set<std::string> used;
  while (it.hasNext()) {
    QFile src(it.next());
    if (!src.open(QIODevice::ReadOnly)) continue;
    ++files;
    const QString text = QString::fromUtf8(src.readAll());
    for (auto m = re.globalMatch(text); m.hasNext();) used.insert(m.next().captured(1).toStdString());
  }
  // With a wrong data folder no key would be collected, and the loop below would pass without
  // checking anything.
  ASSERT_GT(files, 0);
  // A few texts of the user's language carry other prefixes than "CV_GUI_"; they live in the
  // GUI files.
  const message_map gui = json_to_map(read_resource_text(":/Langs/baselang-en.json"));
  for (const std::string& key : used)
    EXPECT_TRUE(engine.count(key) || gui.count(key)) << key << " is used in code but not in the catalogue";
}

TEST_F(Catalogue, GuiFilesExistForEveryLanguage) {
  // German has a file and is checked here, although a German locale loads English.
  for (const char* code : {"en", "fr", "es", "pt", "cn", "de"}) {
    const std::string text = read_resource_text(translations::gui_resource(code));
    ASSERT_FALSE(text.empty()) << code;
    const message_map m = json_to_map(text);
    EXPECT_TRUE(m.count("CV_GUI_BYTES")) << code;
    // Only texts of the windows: their own keys and those of the message boxes and dialogs,
    // the main menu and its transfer rows, the setup's pages and their login errors, the
    // settings pages, the sharing pages (with the two words around the share page's pickers),
    // and the word of conflict copies.
    for (const auto& kv : m) EXPECT_TRUE(is_gui_key(kv.first)) << code << " " << kv.first;
    EXPECT_EQ(m.count("CV_CONFLICT"), 1u) << code;
  }
  // The English file begins with a UTF-8 byte order mark and the French one does not, so
  // json_to_map has to take both forms.
  EXPECT_EQ(read_resource_text(":/Langs/baselang-en.json").rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(read_resource_text(":/Langs/baselang-fr.json").rfind("\xEF\xBB\xBF", 0), 0u);
}

TEST_F(Catalogue, EveryWindowKeyTheSourcesQuoteHasATextInEveryOfferedLanguage) {
  const auto quoted = keys_quoted_in_sources();
  // A scan that finds few or no keys would make the loops below pass for nothing. The bound on
  // checked at the end does the same for the comparisons, which are counted once per language and
  // key.
  ASSERT_GT(quoted.size(), 200u);
  const message_map english = json_to_map(read_resource_text(translations::gui_resource("en")));
  size_t checked = 0;
  for (const std::string& code : translations::offered_languages()) {
    const message_map m = json_to_map(read_resource_text(translations::gui_resource(code)));
    ASSERT_FALSE(m.empty()) << code;
    for (const auto& [key, files] : quoted) {
      if (!is_gui_key(key)) continue;
      ++checked;
      auto it = m.find(key);
      EXPECT_NE(it, m.end()) << code << ": no text for " << key << " (" << *files.begin() << ")";
      // Guards the lines below: a missing key has no entry to read, and at() throws for a key the
      // English file lacks.
      if (it == m.end() || !english.count(key)) continue;
      EXPECT_FALSE(it->second.empty()) << code << " " << key;
      // A caller fills what the English text holds: another language must hold the same.
      EXPECT_EQ(placeholders_of(it->second), placeholders_of(english.at(key))) << code << " " << key;
    }
  }
  EXPECT_GT(checked, 1000u);
}

TEST_F(Catalogue, NoKeyIsBothEngineAndGui) {
  // Engine and GUI texts end up in one map, where a later merge replaces an earlier text, so a
  // shared key would lose one of its two texts.
  const message_map engine = json_to_map(read_resource_text(":/Langs/baselang.json"));
  for (const char* code : {"en", "fr", "es", "pt", "cn", "de"}) {
    for (const auto& kv : json_to_map(read_resource_text(translations::gui_resource(code))))
      EXPECT_FALSE(engine.count(kv.first)) << kv.first;
  }
}

TEST(FillMessage, TableOfCases) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"a %s b %s", {"1", "2"}, "a 1 b 2"},
      {"%s-%s", {"x"}, "x-%s"},                   // fewer arguments: the rest stays
      {"%s", {"a", "b"}, "a"},                      // extra arguments are dropped
      {"[%s]", {""}, "[]"},                         // an empty argument removes its "%s"
      {"(~%s%)", {"42"}, "(~42%)"},                 // "%" not followed by "s" is text
      {"%s and %s", {"%s", "y"}, "%s and y"},       // an argument is never filled again
      {"%ss %s", {"50%", "x"}, "50%s x"},           // nor is a "%s" made across its end
      {"no placeholder", {"a"}, "no placeholder"},
      {"", {"a"}, ""},
      {"%s%s%s%s%s%s", {"1", "2", "3", "4", "5", "6"}, "123456"},
  };
  for (const auto& c : cases) {
    std::string got = c.text;
    // The function takes its arguments one by one and not as a list, so each number of arguments
    // in the table needs its own case. A row with another number ends the test as failed.
    switch (c.args.size()) {
      case 1: got = fill_message_args(c.text, c.args[0]); break;
      case 2: got = fill_message_args(c.text, c.args[0], c.args[1]); break;
      case 6:
        got = fill_message_args(c.text, c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]);
        break;
      default: FAIL();
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // C strings and std::string can be mixed in one call, and a call without arguments leaves the
  // "%s" standing.
  EXPECT_EQ(fill_message_args("%s/%s", "c-string", std::string("owned")), "c-string/owned");
  EXPECT_EQ(fill_message_args("x%s"), "x%s");
}

TEST_F(Catalogue, MissingKeyShowsItselfAndIgnoresArguments) {
  translations::instance()->load_for_locale("fr_FR");
  EXPECT_EQ(get_message("CV2_NO_SUCH_KEY"), "CV2_NO_SUCH_KEY");
  // The key comes back bare: arguments are neither filled in nor appended.
  EXPECT_EQ(get_message("CV2_NO_SUCH_KEY", "a", "b"), "CV2_NO_SUCH_KEY");
  EXPECT_EQ(translate_key("CV_GUI_NO_SUCH_KEY"), QString("CV_GUI_NO_SUCH_KEY"));
  // The accented letter also checks the conversion to QString: UTF-8 bytes read as Latin-1 would
  // give two wrong characters in its place.
  EXPECT_EQ(translate_key("CV_GUI_SHARED_SPACE"), QString::fromUtf8("Espace partagé"));
}

TEST_F(Catalogue, EmptyCatalogueBeforeLoad) {
  // The language already reads "en" before anything is loaded, so language() alone does not tell
  // whether there are texts.
  EXPECT_EQ(translations::instance()->language(), "en");
  EXPECT_TRUE(translations::instance()->entries().empty());
  EXPECT_EQ(get_message("CV2_PATH_ACCESS_ERROR", "a", "b"), "CV2_PATH_ACCESS_ERROR");
}

TEST(LanguageChoice, FromLocaleName) {
  // The part before the underscore decides, in either case: "FR_fr" gives "fr". Chinese goes by
  // "cn", so "zh_CN" falls back to "en", as do German and names too short to hold a language.
  const std::pair<const char*, const char*> cases[] = {
      {"pt_BR", "pt"}, {"es_ES", "es"}, {"fr_CA", "fr"}, {"fr_FR", "fr"}, {"de_DE", "en"}, {"C", "en"},
      {"", "en"},      {"en_GB", "en"}, {"cn", "cn"},    {"FR_fr", "fr"}, {"f", "en"},    {"zh_CN", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(translations::language_for_locale(c.first), c.second) << c.first;
}

TEST_F(Catalogue, LoadMergesTheChosenGuiFileOnly) {
  auto* t = translations::instance();
  t->load_for_locale("es_ES");
  EXPECT_EQ(t->language(), "es");
  EXPECT_EQ(get_message("CV_GUI_SHARED_SPACE"), "Espacio compartido");
  // The Spanish text, not the English one: every offered file holds every key.
  EXPECT_EQ(get_message("CV_GUI_TASK_DIRECTORY_NOT_FOUND"), "No se encuentra la siguiente carpeta sincronizada:\n");
  // The engine texts are loaded beside the GUI file: with the key missing, its own name would come
  // back, and that holds no "%s".
  EXPECT_EQ(placeholders(get_message("CV2_MOVE_FILE_ERROR")), 3);

  // A new instance makes sure that no Spanish text answers for the next locale. The old pointer is
  // no longer valid after this, so t is fetched again.
  translations::destroy_instance();
  t = translations::instance();
  t->load_for_locale("de_DE");
  EXPECT_EQ(t->language(), "en");
  EXPECT_EQ(get_message("CV_GUI_GIGABYTES"), "GB");

  translations::destroy_instance();
  t = translations::instance();
  t->load_for_locale("fr_BE");
  EXPECT_EQ(get_message("CV_GUI_GIGABYTES"), "Go");
  // A missing text would come back as its key, which begins with "CV_", so this shows that the
  // file really holds one.
  EXPECT_EQ(get_message("CV_GUI_CHANGE_PASSWORD_MODAL_TEXT2").rfind("CV_", 0), std::string::npos);
}

TEST_F(Catalogue, MergeReplacesExistingTexts) {
  auto* t = translations::instance();
  // A merge touches only the keys it brings: after the second one K1 keeps "one", while K2 takes
  // the new text together with its placeholder.
  t->merge({{"K1", "one"}, {"K2", "two"}});
  t->merge({{"K2", "deux %s"}});
  EXPECT_EQ(get_message("K1"), "one");
  EXPECT_EQ(get_message("K2", "x"), "deux x");
}

TEST(JsonToMap, ReadsObjectsOnly) {
  EXPECT_EQ(json_to_map("\xEF\xBB\xBF{\"a\": \"b\"}").at("a"), "b");
  // The last of a repeated key, whatever keys surround it.
  std::string many = "{\"k\": \"first\"";
  for (int i = 0; i < 40; ++i) many += ", \"K" + std::to_string(i) + "\": \"v\"";
  many += ", \"k\": \"last\", \"A\": \"a\"}";
  EXPECT_EQ(json_to_map(many).at("k"), "last");
  // Broken JSON, an array at the top and empty input all give an empty map, so the caller sees no
  // difference between them.
  EXPECT_TRUE(json_to_map("{not json").empty());
  EXPECT_TRUE(json_to_map("[\"a\"]").empty());
  EXPECT_TRUE(json_to_map("").empty());
  const message_map m = json_to_map("{\"n\": 3, \"o\": {}, \"s\": \"\\u00e9\", \"d\": \"1\", \"d\": \"2\"}");
  EXPECT_EQ(m.at("n"), "");
  EXPECT_EQ(m.at("o"), "");
  EXPECT_EQ(m.at("s"), "\xC3\xA9");
  EXPECT_EQ(m.at("d"), "2");
}

TEST(OtherLanguages, FindLanguageOfText) {
  EXPECT_EQ(translations::find_language_of_text("GB"), "en");  // in several files: English first
  // Nothing is loaded in this test: the search goes from a text back to its language without help
  // from the current catalogue.
  EXPECT_EQ(translations::find_language_of_text("Espace partagé"), "fr");
  EXPECT_EQ(translations::find_language_of_text("Espacio empresa"), "es");
  EXPECT_EQ(translations::find_language_of_text("Espaço compartilhado"), "pt");
  EXPECT_EQ(translations::find_language_of_text("企业空间"), "cn");
  EXPECT_EQ(translations::find_language_of_text("Geteilter Bereich"), "");  // German is never searched
  EXPECT_EQ(translations::find_language_of_text("nowhere at all"), "");
}

TEST(OtherLanguages, TextInLanguage) {
  EXPECT_EQ(translations::text_in_language("CV_GUI_CORPORATE_SPACE", "cn"), "企业空间");
  // German can be asked for by its code here, although the search by text passes it over. An
  // unknown language and a missing key both give the key back.
  EXPECT_EQ(translations::text_in_language("CV_GUI_CORPORATE_SPACE", "de"), "Unternehmensbereich");
  EXPECT_EQ(translations::text_in_language("CV_GUI_CORPORATE_SPACE", "xx"), "CV_GUI_CORPORATE_SPACE");
  EXPECT_EQ(translations::text_in_language("CV_GUI_MISSING", "fr"), "CV_GUI_MISSING");
}

// Run by SystemLocaleChoosesTheLanguage in a child process with the locale set.
TEST(TranslationsChild, ReportsLanguage) {
  // The parent passes the expected language in this variable. A skipped test also ends with exit
  // code 0, so without the variable the child would look like a success.
  const char* expect = std::getenv("QUELT_EXPECT_LANG");
  if (!expect) GTEST_SKIP() << "runs only as a child";
  translations::destroy_instance();
  // Without an argument, load() goes by the system's locale, which the parent has set for this
  // process.
  translations::instance()->load();
  EXPECT_EQ(translations::instance()->language(), expect);
}

TEST(TranslationsLoad, SystemLocaleChoosesTheLanguage) {
  const std::pair<const char*, const char*> cases[] = {{"pt_BR.UTF-8", "pt"}, {"de_DE.UTF-8", "en"}, {"fr_FR.UTF-8", "fr"}};
  for (const auto& c : cases) {
    // A separate process has the locale variables in place from its very start, and the tests
    // running here keep their own environment.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL takes precedence over LANG and the single LC_ variables, so an inherited one does not
    // decide the result.
    env.insert("LC_ALL", c.first);
    env.insert("LANG", c.first);
    env.insert("QUELT_EXPECT_LANG", c.second);
    child.setProcessEnvironment(env);
    // Runs this same test program again, narrowed to the one test that reports the language.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TranslationsChild.ReportsLanguage"});
    // Waits at most two minutes. The exit status and code below mean something only once the child
    // has ended.
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    // The program exits with a code other than 0 when a test in it fails, and the child's output
    // is then shown with the locale.
    EXPECT_EQ(child.exitCode(), 0) << c.first << "\n" << child.readAll().toStdString();
  }
}
