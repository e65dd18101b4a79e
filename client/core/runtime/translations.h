#pragma once
// The process-wide message catalogue: message key -> text in the chosen language, with
// "%s" placeholders filled in order. Texts are UTF-8 byte strings.
#include <QLocale>
#include <QString>

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using message_map = std::unordered_map<std::string, std::string>;

class translations {
 public:
  // Created on first use with an empty map and language "en".
  static translations* instance();
  static void destroy_instance();

  // Fills the catalogue from the resources: the engine texts, then the GUI texts of the
  // language chosen from the system locale.
  void load();
  // Same, with the locale name given (language_territory, such as fr_FR).
  void load_for_locale(const std::string& locale_name);

  // Copies every (key, text) into the catalogue; a key already present gets the new text.
  void merge(const message_map& entries);

  // Two-letter code of the GUI file chosen at load (or set since); "en" before.
  std::string language() const {
    std::lock_guard<std::mutex> lock(language_mutex_);
    return language_;
  }
  // Replaces the current language code; the texts already loaded are not reloaded.
  void set_language(const std::string& code) {
    std::lock_guard<std::mutex> lock(language_mutex_);
    language_ = code;
  }
  // Two-letter code of the GUI texts loaded: the language a person reads. The account's
  // language given to set_language names the platform's texts and leaves this one alone.
  std::string texts_language() const {
    std::lock_guard<std::mutex> lock(language_mutex_);
    return texts_language_;
  }
  // The GUI languages the program offers, in the order find_language_of_text tries them.
  static const std::vector<std::string>& offered_languages();

  // The catalogue text of `key`, or nullptr when the key is missing.
  const std::string* find(const std::string& key) const;
  const message_map& entries() const { return map_; }

  // The first GUI language ("en", "fr", "es", "cn", "pt" in that order) whose file holds
  // `text` as one of its values; empty when none does.
  static std::string find_language_of_text(const std::string& text);
  // The text of `key` in the GUI file of `language`, or the key itself.
  static std::string text_in_language(const std::string& key, const std::string& language);

  // The language code chosen for a locale name: "fr", "es", "cn" or "pt" when the locale
  // starts with it, "en" otherwise.
  static std::string language_for_locale(const std::string& locale_name);

  // Resource names of the catalogue files.
  static std::string engine_resource();
  static std::string gui_resource(const std::string& language);

 private:
  translations() = default;
  message_map map_;
  mutable std::mutex language_mutex_;
  std::string language_ = "en";
  std::string texts_language_ = "en";
};

// Whole content of a resource (or file), with the catalogue resources registered first;
// empty when it can't be opened.
std::string read_resource_text(const std::string& name);

// JSON object text -> key/text map. Invalid JSON or a non-object gives an empty map; a
// value that isn't a string becomes the empty text; a repeated key keeps its last value.
message_map json_to_map(const std::string& json);

// Fills the "%s" placeholders of `text` in order. An argument is inserted as text: a "%s"
// inside it is never filled by a later argument. Extra arguments are dropped; missing
// ones leave their "%s" as it is.
std::string fill_message_args_list(std::string text, std::initializer_list<std::string_view> args);

namespace translations_detail {
inline std::string_view as_view(const std::string& s) { return s; }
inline std::string_view as_view(const char* s) { return s ? std::string_view(s) : std::string_view(); }
inline std::string_view as_view(std::string_view s) { return s; }
}  // namespace translations_detail

template <class... Args>
std::string fill_message_args(std::string text, const Args&... args) {
  return fill_message_args_list(std::move(text), {translations_detail::as_view(args)...});
}

// The catalogue text of `key` with its placeholders filled; the key itself when missing
// (the arguments are then not used).
template <class... Args>
std::string get_message(const std::string& key, const Args&... args) {
  const std::string* text = translations::instance()->find(key);
  if (!text) return key;
  return fill_message_args_list(*text, {translations_detail::as_view(args)...});
}

// Catalogue text of a key for widget texts; the key itself when missing.
QString translate_key(const QString& key);

// The locale of the texts' language: month and day names, the decimal separator.
QLocale program_locale();
