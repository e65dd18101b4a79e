/*
 * Builds the message catalogue from JSON resources and answers text lookups from it. A load
 * replaces the map with the engine texts, picks a language from the locale name and merges that
 * language's GUI texts on top, so a GUI text wins where both have the key. The mutex guards the
 * two language codes only; map_ is read and written without it, so a load must not overlap lookups
 * from other threads.
 */
#include "runtime/translations.h"

#include <rapidjson/document.h>

#include <exception>

#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/filehelpers.h"
#include "runtime/syshelpers.h"

// The catalogues live in the resources of this static library; they must be registered
// before the first read.
static void init_catalogue_resources() {
  // The static's initialiser runs once, even when several threads arrive together. Q_INIT_RESOURCE
  // can't be used inside a namespace, hence a file-level static function.
  static const bool done = [] {
    Q_INIT_RESOURCE(core_langs);
    return true;
  }();
  (void)done;
}

namespace {

translations* g_instance = nullptr;

const char* const kBaseName = ":/Langs/baselang";

}  // namespace

translations* translations::instance() {
  if (!g_instance) g_instance = new translations();
  return g_instance;
}

// Pointers from find and references from entries() end with the instance; the next instance()
// starts again with an empty map.
void translations::destroy_instance() {
  delete g_instance;
  g_instance = nullptr;
}

std::string translations::engine_resource() { return std::string(kBaseName) + ".json"; }

std::string translations::gui_resource(const std::string& language) {
  return std::string(kBaseName) + "-" + language + ".json";
}

std::string read_resource_text(const std::string& name) {
  init_catalogue_resources();
  return read_text_file(QString::fromStdString(name));
}

message_map json_to_map(const std::string& json) {
  message_map out;
  // Skips a UTF-8 byte order mark. compare stops at the text's end, so an empty or one-byte text
  // simply gives 0.
  std::size_t start = json.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  rapidjson::Document doc;
  doc.Parse(json.data() + start, json.size() - start);
  if (doc.HasParseError() || !doc.IsObject()) return out;
  // Members are read in file order, so a repeated key keeps its last text, whatever the
  // size of the file.
  for (const auto& m : doc.GetObject()) {
    std::string key(m.name.GetString(), m.name.GetStringLength());
    out[key] = m.value.IsString() ? std::string(m.value.GetString(), m.value.GetStringLength()) : std::string();
  }
  return out;
}

const std::vector<std::string>& translations::offered_languages() {
  // German texts ship too, but are not complete: no locale chooses them.
  static const std::vector<std::string> codes = {"en", "fr", "es", "cn", "pt"};
  return codes;
}

// "fr_FR" gives "fr"; "de_DE" gives "de", which isn't offered, so "en".
std::string translations::language_for_locale(const std::string& locale_name) {
  // The first two UTF-16 units of the name, lower-cased in the "C" locale.
  const std::string letters = to_lower(utf8_mid(locale_name, 0, 2));
  for (const std::string& code : offered_languages()) {
    if (letters == code) return letters;
  }
  return "en";
}

void translations::load() { load_for_locale(system_locale_name()); }

void translations::load_for_locale(const std::string& locale_name) {
  try {
    const std::string engine = read_resource_text(engine_resource());
    if (!engine.empty()) map_ = json_to_map(engine);
  } catch (const std::exception&) {
  }
  log_info("[APP] Langue : " + to_lower(utf8_mid(locale_name, 0, 2)));
  const std::string chosen = language_for_locale(locale_name);
  // set_language locks the non-recursive mutex itself, so it has to stay outside the locked block
  // below.
  set_language(chosen);
  {
    std::lock_guard<std::mutex> lock(language_mutex_);
    texts_language_ = chosen;
  }
  // A try of its own: the GUI texts still load when reading the engine texts threw.
  try {
    std::string gui = read_resource_text(gui_resource(chosen));
    if (gui.empty()) gui = read_resource_text(gui_resource("en"));
    if (!gui.empty()) merge(json_to_map(gui));
  } catch (const std::exception&) {
  }
}

void translations::merge(const message_map& entries) {
  for (const auto& kv : entries) map_[kv.first] = kv.second;
}

// The pointer leads into map_: a merge can change the text behind it, and a load that replaces the
// map leaves it dangling.
const std::string* translations::find(const std::string& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

// Parses the files anew at each call; a text that English and French share is reported as "en".
std::string translations::find_language_of_text(const std::string& text) {
  for (const std::string& code : offered_languages()) {
    const std::string json = read_resource_text(gui_resource(code));
    if (json.empty()) continue;
    for (const auto& kv : json_to_map(json)) {
      if (kv.second == text) return code;
    }
  }
  return {};
}

// Bypasses map_, so a key found only in the engine texts comes back as itself.
std::string translations::text_in_language(const std::string& key, const std::string& language) {
  const std::string json = read_resource_text(gui_resource(language));
  if (json.empty()) return key;
  try {
    const message_map m = json_to_map(json);
    auto it = m.find(key);
    return it == m.end() ? key : it->second;
  } catch (const std::exception&) {
    return key;
  }
}

// "%s of %s" with "%s" and "b": the first fill leaves from = 2, the next match is at 6, giving "%s
// of b".
std::string fill_message_args_list(std::string text, std::initializer_list<std::string_view> args) {
  size_t from = 0;
  for (std::string_view arg : args) {
    const size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, arg.data(), arg.size());
    // Go on after the inserted text, so an argument is never filled itself.
    from = at + arg.size();
  }
  return text;
}

// Passes no arguments, so a "%s" in the text stays in the result.
QString translate_key(const QString& key) {
  const QByteArray k = key.toUtf8();
  return QString::fromStdString(get_message(std::string(k.constData(), static_cast<size_t>(k.size()))));
}

// Follows the loaded texts, so set_language alone doesn't change date or number formats.
QLocale program_locale() {
  const std::string code = translations::instance()->texts_language();
  // "cn" is the program's code for Chinese, not a locale name.
  if (code == "cn") return QLocale(QLocale::Chinese, QLocale::China);
  return QLocale(QString::fromStdString(code));
}
