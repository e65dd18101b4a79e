/*
 * Checks the COM-style helpers: GUID text, conversions between UTF-8, UTF-16 and the ANSI code
 * page, dropped-file lists, and menus with their icons and bitmaps. The tests use the calls in the
 * order a shell extension would: a handle is made, locked or filled, queried, then released. The
 * drop list depends on the code page conversion, as its ANSI query returns the same paths in that
 * page. Handles are freed by hand, so each test also covers who has to release what.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oscompat/codepages.h"
#include "oscompat/com/guid.h"
#include "oscompat/com/hglobal.h"
#include "oscompat/com/menus.h"

namespace com = oscompat::com;

TEST(ComGuid, ParsesTheRegistryFormAndWritesItInUpperCase) {
  struct row {
    const char* text;
    bool ok;
  };
  const row rows[] = {
      {"{0da668f8-4d2a-4aa4-893f-d90892babdf1}", true},
      {"{7AC9E1BF-8A1B-4A47-A9A0-A836CA5D0CF2}", true},
      {"7AC9E1BF-8A1B-4A47-A9A0-A836CA5D0CF2", false},    // no braces
      {"{7AC9E1BF-8A1B-4A47-A9A0-A836CA5D0CF}", false},   // one digit short
      {"{7AC9E1BF-8A1B-4A47-A9A0+A836CA5D0CF2}", false},  // wrong separator
      {"{7AC9E1BG-8A1B-4A47-A9A0-A836CA5D0CF2}", false},  // not a digit
      {"", false},
  };
  for (const row& r : rows) {
    com::GUID g;
    EXPECT_EQ(com::parse_guid(r.text, g), r.ok) << r.text;
  }
  constexpr com::GUID error_overlay = com::make_guid("{0da668f8-4d2a-4aa4-893f-d90892babdf1}");
  // The static_assert makes the parse happen at compile time. Data1 takes the first eight digits
  // as one number, and Data4[7] is the last pair in the text, f1.
  static_assert(error_overlay.Data1 == 0x0da668f8 && error_overlay.Data4[7] == 0xf1);
  EXPECT_EQ(com::to_string(error_overlay), "{0DA668F8-4D2A-4AA4-893F-D90892BABDF1}");
  // The case of the digits has no effect on the value, only on how the text looks.
  EXPECT_EQ(error_overlay, com::make_guid("{0DA668F8-4D2A-4AA4-893F-D90892BABDF1}"));
  EXPECT_NE(error_overlay, com::make_guid("{0DA668F8-4D2A-4AA4-893F-D90892BABDF2}"));
}

TEST(CodePages, ConvertsBetweenUtf8Utf16AndTheAnsiPage) {
  using oscompat::utf16_to_ansi;
  using oscompat::utf16_to_utf8;
  using oscompat::utf8_to_utf16;
  EXPECT_EQ(utf8_to_utf16("C:\\été €"), u"C:\\été €");
  EXPECT_EQ(utf16_to_utf8(u"C:\\été 😀"), "C:\\été 😀");
  EXPECT_EQ(utf8_to_utf16("a\xC3"), u"a\uFFFD");           // cut sequence
  // Neither byte can be part of a valid sequence here, so each gets its own replacement character.
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");   // overlong form
  // Half a surrogate pair has no UTF-8 form. It becomes U+FFFD, the bytes EF BF BD, and the text
  // after it is kept.
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16_to_ansi(u"été €’"), "\xE9t\xE9 \x80\x92");
  EXPECT_EQ(utf16_to_ansi(u"中😀x"), "??x");  // outside the page: one "?" per character
  // Byte 0x81 has no character in Windows-1252 and passes through as the control code with the
  // same number, so it isn't lost.
  EXPECT_EQ(oscompat::ansi_to_utf16("\xE9\x80\x81"), u"é€\u0081");
  EXPECT_EQ(oscompat::ansi_to_utf8(oscompat::utf8_to_ansi("Dossier été")), "Dossier été");
}

TEST(ComDropFiles, ListsThePathsWideAndInTheAnsiPage) {
  com::HGLOBAL h = com::make_hdrop({u"/sync/été.txt", u"/sync/中.txt", u"/x"});
  ASSERT_TRUE(h);
  com::HDROP drop = com::global_lock(h);
  ASSERT_TRUE(drop);
  EXPECT_EQ(com::drag_query_file_w(drop, com::kDropCount, nullptr, 0), 3u);
  // With no buffer the call returns the length without the terminator: 6 for "/sync/", 3 for the
  // name and 4 for ".txt" make 13. A caller has to allocate one more.
  EXPECT_EQ(com::drag_query_file_w(drop, 0, nullptr, 0), 13u);
  char16_t wide[64];
  EXPECT_EQ(com::drag_query_file_w(drop, 1, wide, 64), 11u);
  EXPECT_EQ(std::u16string(wide), u"/sync/中.txt");
  char ansi[8];
  // Eight bytes hold seven characters and the terminator, so the path ends after the first
  // accented letter. The result is the count copied, not the full 13.
  EXPECT_EQ(com::drag_query_file_a(drop, 0, ansi, sizeof ansi), 7u);  // cut to the buffer
  EXPECT_EQ(std::string(ansi), "/sync/\xE9");
  char full[64];
  EXPECT_EQ(com::drag_query_file_a(drop, 1, full, sizeof full), 11u);
  EXPECT_EQ(std::string(full), "/sync/?.txt");
  // Three paths have the indexes 0 to 2, so 3 is past the end and gives 0.
  EXPECT_EQ(com::drag_query_file_a(drop, 3, full, sizeof full), 0u);
  com::global_unlock(h);
  EXPECT_EQ(com::global_free(h), nullptr);
}

TEST(ComMenus, BuildsATreeByPosition) {
  com::HMENU menu = com::create_popup_menu();
  com::HMENU popup = com::create_popup_menu();
  ASSERT_TRUE(com::insert_menu(menu, 0, com::MF_BYPOSITION | com::MF_SEPARATOR, 0, nullptr));
  std::u16string label = u"Quelt";
  com::MENUITEMINFOW info;
  // fMask says which fields count; the handle and the label would be ignored without their bits.
  info.fMask = com::MIIM_STATE | com::MIIM_ID | com::MIIM_SUBMENU | com::MIIM_STRING;
  info.hSubMenu = popup;
  info.dwTypeData = label.data();
  ASSERT_TRUE(com::insert_menu_item(menu, 1, com::TRUE, &info));
  // Inserting at 0 shifts the others; a position past the end appends.
  ASSERT_TRUE(com::insert_menu(menu, 0, com::MF_BYPOSITION | com::MF_STRING, 7, u"first"));
  ASSERT_TRUE(com::insert_menu(menu, 99, com::MF_BYPOSITION | com::MF_GRAYED, 8, u"last"));
  EXPECT_FALSE(com::insert_menu(menu, 0, com::MF_STRING, 9, u"by id"));  // by command id: refused
  auto items = com::menu_items(menu);
  // The order comes out as "first", separator, "Quelt", "last": the insert at 0 moved the
  // separator from 0 to 1 and the pop-up from 1 to 2, and position 99 went to the end. The refused
  // insert left no item behind.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].text, u"first");
  EXPECT_EQ(items[0].id, 7u);
  EXPECT_TRUE(items[1].separator);
  EXPECT_EQ(items[2].submenu, popup);
  EXPECT_EQ(items[3].state, com::MFS_DISABLED);
  com::HICON icon = com::load_icon_with_scale_down(com::kContextMenuIcons, 230, 16, 16);
  ASSERT_TRUE(icon);
  EXPECT_FALSE(com::load_icon_with_scale_down(com::kContextMenuIcons, 236, 16, 16));  // the overlays' icon
  EXPECT_FALSE(com::load_icon_with_scale_down(com::kContextMenuIcons, 230, 512, 512));
  // The bitmap is an object of its own, so the icon and the bitmap are each released with their
  // own call.
  com::HBITMAP bitmap = com::draw_icon_into_bitmap(icon, 16, 16);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->icon_id, 230);
  EXPECT_FALSE(com::delete_bitmap(icon));  // not a bitmap
  EXPECT_TRUE(com::destroy_icon(icon));
  EXPECT_TRUE(com::delete_bitmap(bitmap));
  EXPECT_TRUE(com::destroy_menu(menu));  // the pop-up goes with it
}
