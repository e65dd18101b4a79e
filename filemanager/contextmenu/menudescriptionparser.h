#pragma once
// Reads the program's description of a context menu token by token: keywords ("choice",
// "separator", "menu", "end"), command ids, labels (in double or single quotes, or one word),
// options ("icon" with an icon name, "disabled"). An unknown word is logged with its place in
// the description marked and skipped.
#include <cstddef>
#include <string>

struct MenuIcon {
  int id = 0;               // icon resource id; 0 none, -1 "custom_icon"
  std::string custom_path;  // read after "custom_icon", shown nowhere
};

class MenuDescriptionParser {
 public:
  enum Keyword { kNoKeyword = 0, kChoice = 1, kSeparator = 2, kMenu = 3, kEnd = 4 };
  enum Option { kNoOption = 0, kIcon = 1, kDisabled = 2 };

  explicit MenuDescriptionParser(std::string text);

  bool hasMore() const { return token_start_ != text_.size(); }
  // The next token after any of the separators; empty at the end of the text.
  std::string nextToken(const char* separators);
  int readKeyword();
  // The command id; -1 when the token is no number or does not fit.
  int readId();
  std::string readWord();
  int readOption();
  void readIcon(MenuIcon& icon);
  // Logs the message and the description with the current token between "[" and "]".
  void reportError(const std::string& message);

 private:
  std::string text_;
  std::size_t token_start_ = 0;
  std::size_t pos_ = 0;
};
