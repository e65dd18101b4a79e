#pragma once
// The plain types of the COM interfaces, with the widths Windows gives them. Text is UTF-16
// (WCHAR is char16_t); window and registry handles are opaque here, since no caller reads them.
#include <cstdint>

namespace oscompat::com {

using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using UINT_PTR = std::uintptr_t;
using LCID = DWORD;
using DISPID = LONG;
using LPOLESTR = WCHAR*;
using CLIPFORMAT = WORD;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

using HWND = struct window_handle*;
using HKEY = struct registry_key_handle*;
// An item id list (a shell path); the extensions never read one.
using PCIDLIST_ABSOLUTE = const struct item_id_list*;

// The words of a pointer-sized value, as the Windows macros take them.
inline constexpr WORD LOWORD(UINT_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(UINT_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// Whether a "name" pointer is really a small number (MAKEINTRESOURCE).
inline bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<UINT_PTR>(p) >> 16) == 0; }
inline LPCSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(id)); }

}  // namespace oscompat::com
