// The context-menu library as the file manager uses it: a selection, the menu the program
// describes, a click.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extfixture.h"
#include "scriptedserver.h"

namespace com = oscompat::com;
using explorerhost::context_menu;
using extfixture::logged;

namespace {

const com::CLSID kHandler = com::make_guid("{8EC64DA3-7EA4-4DF4-8733-0293A947C251}");

// The program's description of one fully synchronised folder, in English.
const char* kFolderMenu =
    "separator;menu 'Quelt' icon logo_icon;choice 3 'Share by link' icon dlink_icon;choice 4 'Receive files here' "
    "icon ulink_icon;choice 6 'Desynchronize' icon unsync_icon;end;separator;";

class ContextMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    extfixture::register_libraries({extfixture::context_menu_dll()});
    script_.root = "/home/u/Sync";
    script_.menu = kFolderMenu;
  }
  void TearDown() override { com::co_free_unused_libraries(); }

  // The menu built for the selection, as text; `items` gets QueryContextMenu's count.
  std::string build(const std::string& description, int* items = nullptr, com::UINT first = 100) {
    script_.menu = description;
    server_.set_script(script_.as_script());
    context_menu menu(kHandler);
    EXPECT_EQ(menu.initialize({"/home/u/Sync/Docs"}), com::S_OK);
    com::HRESULT hr = menu.query(first);
    EXPECT_TRUE(com::SUCCEEDED(hr));
    if (items) *items = static_cast<int>(com::HRESULT_CODE(hr));
    return explorerhost::dump_menu(menu.menu());
  }

  program_script script_;
  scripted_server server_{[](const std::string&) { return std::string(); }};
};

}  // namespace

TEST_F(ContextMenu, ShowsTheDescribedMenuAndSendsTheClickedCommand) {
  server_.set_script(script_.as_script());
  context_menu menu(kHandler);
  ASSERT_EQ(menu.initialize({"/home/u/Sync/Docs"}), com::S_OK);
  com::HRESULT hr = menu.query(100);
  EXPECT_EQ(hr, com::MAKE_HRESULT(com::SEVERITY_SUCCESS, 0, 3));
  EXPECT_EQ(explorerhost::dump_menu(menu.menu()),
            "----\n"
            "Quelt > picture 230 16x16\n"
            "  Share by link #100 picture 219 16x16\n"
            "  Receive files here #101 picture 220 16x16\n"
            "  Desynchronize #102 picture 229 16x16\n"
            "----\n");
  EXPECT_EQ(server_.lines(), (std::vector<std::string>{"get_root", "get_menus|/home/u/Sync/Docs"}));

  EXPECT_EQ(menu.invoke(2), com::S_OK);
  // Nothing is read back: the line reaches the program after the click returned.
  EXPECT_TRUE(testenv::wait_until([&] { return server_.count("cmd|") == 1; }));
  EXPECT_EQ(server_.lines().back(), "cmd|6|/home/u/Sync/Docs");
  EXPECT_TRUE(logged("contextMenu", "click 'Desynchronize' -> command 6"));
  // Wrong offsets and verbs given as text are refused, and nothing is sent.
  EXPECT_EQ(menu.invoke(3), com::E_INVALIDARG);
  EXPECT_EQ(menu.invoke_verb("open"), com::E_INVALIDARG);
  EXPECT_EQ(server_.count("cmd|"), 1);

  std::string text;
  EXPECT_EQ(menu.command_string(0, com::GCS_HELPTEXTW, &text), com::S_OK);
  EXPECT_EQ(text, "Share by link");
  EXPECT_EQ(menu.command_string(1, com::GCS_HELPTEXTA, &text), com::S_OK);
  EXPECT_EQ(text, "Receive files here");
  EXPECT_EQ(menu.command_string(0, com::GCS_VERBW, &text, 6), com::S_OK);
  EXPECT_EQ(text, "Share");  // cut to the buffer with its zero
  for (com::UINT flags : {com::GCS_VERBA, com::GCS_VALIDATEA}) {
    EXPECT_EQ(menu.command_string(0, flags, &text), com::E_INVALIDARG) << flags;
  }
  EXPECT_EQ(menu.command_string(3, com::GCS_HELPTEXTW, &text), com::E_INVALIDARG);
}

TEST_F(ContextMenu, AskingForTheDefaultItemOnlyAddsNothing) {
  server_.set_script(script_.as_script());
  context_menu menu(kHandler);
  ASSERT_EQ(menu.initialize({"/home/u/Sync/Docs"}), com::S_OK);
  EXPECT_EQ(menu.query(100, com::CMF_DEFAULTONLY), com::MAKE_HRESULT(com::SEVERITY_SUCCESS, 0, 0));
  EXPECT_EQ(com::get_menu_item_count(menu.menu()), 0);
  EXPECT_EQ(server_.count("get_menus"), 0);
}

TEST_F(ContextMenu, OnlyTheSelectedPathsUnderTheRootAreKept) {
  struct row {
    std::string root;
    std::vector<std::string> selection;
    com::HRESULT initialized;
    std::string menus_line;  // "" when no menu is asked
    std::string logged;
  };
  const row rows[] = {
      {"/home/u/Sync", {"/tmp/out.txt", "/home/u/Sync/in.txt"}, com::S_OK, "get_menus|/home/u/Sync/in.txt",
       "select '/tmp/out.txt', '/home/u/Sync/in.txt'"},
      {"/home/u/Sync", {"/tmp/a", "/home/u/b"}, com::E_INVALIDARG, "", "select '/tmp/a', '/home/u/b'"},
      {"", {"/tmp/a", "/opt/b"}, com::S_OK, "get_menus|/tmp/a;/opt/b", "select '/tmp/a', '/opt/b'"},
      // A root with accented letters: the selection, in the ANSI page, matches it; the paths go
      // out in the ANSI page.
      {"/home/u/Été", {"/home/u/Été/à.txt"}, com::S_OK, "get_menus|/home/u/\xC9t\xE9/\xE0.txt",
       "select '/home/u/Été/à.txt'"},
  };
  for (const row& r : rows) {
    script_.root = r.root;
    server_.set_script(script_.as_script());
    const int menus_before = server_.count("get_menus");
    {
      context_menu menu(kHandler);
      EXPECT_EQ(menu.initialize(r.selection), r.initialized) << r.logged;
      if (com::SUCCEEDED(r.initialized)) menu.query(1);
    }
    com::co_free_unused_libraries();  // the next row's root is asked anew
    EXPECT_TRUE(logged("contextMenu", r.logged)) << r.logged;
    if (r.menus_line.empty()) {
      EXPECT_EQ(server_.count("get_menus"), menus_before);
    } else {
      EXPECT_EQ(server_.lines().back(), r.menus_line);
    }
  }
}

TEST_F(ContextMenu, WithoutTheProgramTheHandlerRefusesAtOnce) {
  server_.set_script(script_.as_script());
  server_.release_lock();
  context_menu menu(kHandler);
  EXPECT_EQ(menu.initialize({"/home/u/Sync/Docs"}), com::E_INVALIDARG);
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(ContextMenu, ALaterMenuStillReachesTheProgramWithItsRootKnown) {
  server_.set_script(script_.as_script());
  for (int i = 0; i < 2; ++i) {
    context_menu menu(kHandler);
    ASSERT_EQ(menu.initialize({"/home/u/Sync/Docs"}), com::S_OK);
  }
  EXPECT_EQ(server_.count("get_root"), 1);
  // The second start connected without a request, on one connection.
  EXPECT_TRUE(testenv::wait_until([&] { return server_.silent_connections() == 1; }));
  EXPECT_EQ(server_.connections(), 2);
}

TEST_F(ContextMenu, TheDescriptionParserKeepsWhatItUnderstands) {
  struct row {
    const char* description;
    const char* menu;
    int items;
    std::vector<std::string> log;  // the parser's lines, in order (empty: none)
  };
  const row rows[] = {
      // Every keyword, option and icon name.
      {"choice 1 'Lock file' icon lock_icon;choice 2 'Unlock file' icon unlock_icon;"
       "choice 0 'Locked by X' disabled icon other_lock_icon;choice 5 'Sync' icon sync_icon;"
       "menu 'Sub' icon logo_icon;choice 4 'Up' icon ulink_icon;choice 3 'Down' icon dlink_icon;end;"
       "choice 6 'Unsync' icon unsync_icon;",
       "Lock file #100 picture 210 16x16\n"
       "Unlock file #101 picture 211 16x16\n"
       "Locked by X #102 picture 213 16x16 grayed\n"
       "Sync #103 picture 228 16x16\n"
       "Sub > picture 230 16x16\n"
       "  Up #104 picture 220 16x16\n"
       "  Down #105 picture 219 16x16\n"
       "Unsync #106 picture 229 16x16\n",
       7,
       {}},
      // Separators and pop-ups take no command identifier; pop-ups nest.
      {"menu 'A';menu 'B';choice 7 'x';end;separator;choice 8 'y';end;",
       "A >\n  B >\n    x #100\n  ----\n  y #101\n", 2, {}},
      {"separator;bold;choice 3 'Share';",
       "----\nShare #100\n", 1,
       {"token error : 'bold'", "separator;[bold];choice 3 'Share';"}},
      {"choice 3 'A';choice x 'B';choice 4 'C';",
       "A #100\n", 1,
       {"id error : 'x'", "choice 3 'A';choice [x] 'B';choice 4 'C';"}},
      {"menu 'M';choice 1 'in';choice -1 'bad';end;choice 2 'after';",
       "M >\n  in #100\n", 1,
       {"id error : '-1'", "menu 'M';choice 1 'in';choice [-1] 'bad';end;choice 2 'after';"}},
      {"choice 3 'A' icon nope_icon;",
       "A #100\n", 1,
       {"icon error : 'nope_icon'", "choice 3 'A' icon nope_icon[];"}},
      {"choice 3 'A' icon custom_icon /some/picture.png disabled;",
       "A #100 grayed\n", 1, {}},
      {"choice 3 'A';end;choice 4 'after the end';",
       "A #100\n", 1, {}},
      {"choice 3 \"it's\";choice 4 'say \"hi\"';",
       "it's #100\nsay \"hi\" #101\n", 2, {}},
      // A single-quoted label with an apostrophe ends there; the rest is read as an option
      // (ending the options: the item is neither grayed nor given its picture), then as tokens.
      {"choice 0 'Locked by O'Brien' disabled icon other_lock_icon;",
       "Locked by O #100\n", 1,
       {"option error : 'Brien''", "choice 0 'Locked by O'[Brien'] disabled icon other_lock_icon;",
        "token error : 'disabled'", "choice 0 'Locked by O'Brien' [disabled] icon other_lock_icon;",
        "token error : 'icon'", "choice 0 'Locked by O'Brien' disabled [icon] other_lock_icon;",
        "token error : 'other_lock_icon'", "choice 0 'Locked by O'Brien' disabled icon [other_lock_icon];"}},
  };
  for (const row& r : rows) {
    const std::size_t before = extfixture::log_messages("contextMenu").size();
    int items = -1;
    EXPECT_EQ(build(r.description, &items), r.menu) << r.description;
    EXPECT_EQ(items, r.items) << r.description;
    // The parser's lines come between the request lines and the closing of the connection.
    std::vector<std::string> parser_lines;
    const auto all = extfixture::log_messages("contextMenu");
    for (std::size_t i = before; i < all.size(); ++i) {
      const std::string& m = all[i];
      if (m.find(" error : '") != std::string::npos || m.find("[") != std::string::npos) parser_lines.push_back(m);
    }
    // The marked description ends with the answer's line end.
    for (auto& l : parser_lines) {
      if (l.size() >= 1 && l.back() == '\r') l.pop_back();
    }
    EXPECT_EQ(parser_lines, r.log) << r.description;
  }
}
