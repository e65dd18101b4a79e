#pragma once
// Stands in for the Windows code-page conversions (MultiByteToWideChar, WideCharToMultiByte)
// between UTF-8, UTF-16 and the "ANSI" code page, which is Windows-1252 here.
#include <string>

namespace oscompat {

// UTF-8 -> UTF-16. Invalid sequences become U+FFFD, one per offending byte.
std::u16string utf8_to_utf16(const std::string& utf8);
// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::u16string& utf16);

// UTF-16 -> Windows-1252. A character the code page lacks becomes "?", its default character.
std::string utf16_to_ansi(const std::u16string& utf16);
// Windows-1252 -> UTF-16. The five unassigned bytes map to the C1 controls of the same value,
// as the system's table does.
std::u16string ansi_to_utf16(const std::string& ansi);

inline std::string utf8_to_ansi(const std::string& utf8) { return utf16_to_ansi(utf8_to_utf16(utf8)); }
inline std::string ansi_to_utf8(const std::string& ansi) { return utf16_to_utf8(ansi_to_utf16(ansi)); }

}  // namespace oscompat
