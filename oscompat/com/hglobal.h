#pragma once
// Global memory handles (GlobalAlloc, GlobalLock, GlobalUnlock, GlobalSize, GlobalFree) and the
// file-drop block a data object hands out in them (DROPFILES, DragQueryFileW/A). A handle is a
// block of the process heap, so it passes between the host and every library it loads.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "oscompat/codepages.h"
#include "oscompat/com/types.h"

namespace oscompat::com {

using HGLOBAL = struct global_block*;
// A locked file-drop block.
using HDROP = const void*;

}  // namespace oscompat::com

struct oscompat::com::global_block {
  static constexpr std::uint32_t kMagic = 0x474C4F42;  // "GLOB"
  std::uint32_t magic = kMagic;
  std::atomic<int> locks{0};
  std::vector<std::uint8_t> bytes;
};

namespace oscompat::com {

inline bool global_valid(HGLOBAL h) { return h && h->magic == global_block::kMagic; }

// A zero-filled block; null when memory runs out.
inline HGLOBAL global_alloc(std::size_t size) {
  auto* block = new (std::nothrow) global_block;
  if (!block) return nullptr;
  try {
    block->bytes.assign(size, 0);
  } catch (...) {
    delete block;
    return nullptr;
  }
  return block;
}

// The block's memory (null for an invalid handle); every lock needs its unlock.
inline void* global_lock(HGLOBAL h) {
  if (!global_valid(h)) return nullptr;
  h->locks.fetch_add(1);
  return h->bytes.data();
}

// Whether the block is still locked afterwards.
inline bool global_unlock(HGLOBAL h) {
  if (!global_valid(h)) return false;
  int left = h->locks.fetch_sub(1) - 1;
  if (left < 0) h->locks.store(0);
  return left > 0;
}

inline std::size_t global_size(HGLOBAL h) { return global_valid(h) ? h->bytes.size() : 0; }

// Null on success, the handle back when it is not a valid block.
inline HGLOBAL global_free(HGLOBAL h) {
  if (!global_valid(h)) return h;
  h->magic = 0;
  delete h;
  return nullptr;
}

// The file-drop block: this header, then the paths as UTF-16 strings each ended by a zero,
// and one more zero.
struct DROPFILES {
  DWORD pFiles = sizeof(DROPFILES);  // offset of the first path
  LONG x = 0;
  LONG y = 0;
  BOOL fNC = FALSE;
  BOOL fWide = TRUE;
};

// A global block holding the paths in the file-drop form.
inline HGLOBAL make_hdrop(const std::vector<std::u16string>& paths) {
  std::size_t units = 1;
  for (const auto& p : paths) units += p.size() + 1;
  HGLOBAL h = global_alloc(sizeof(DROPFILES) + units * sizeof(char16_t));
  if (!h) return nullptr;
  auto* base = static_cast<std::uint8_t*>(global_lock(h));
  DROPFILES header;
  std::memcpy(base, &header, sizeof header);
  std::size_t at = sizeof(DROPFILES);
  for (const auto& p : paths) {
    std::memcpy(base + at, p.data(), p.size() * sizeof(char16_t));
    at += (p.size() + 1) * sizeof(char16_t);  // the zero is already there
  }
  global_unlock(h);
  return h;
}

namespace detail {
// The paths of a locked file-drop block, wide or narrow (narrow paths are in the ANSI page).
inline std::vector<std::u16string> drop_paths(HDROP drop) {
  std::vector<std::u16string> out;
  if (!drop) return out;
  DROPFILES header;
  std::memcpy(&header, drop, sizeof header);
  const auto* base = static_cast<const std::uint8_t*>(drop) + header.pFiles;
  if (header.fWide) {
    for (std::size_t at = 0;;) {
      std::u16string p;
      char16_t c;
      while (std::memcpy(&c, base + at, sizeof c), at += sizeof c, c != 0) p.push_back(c);
      if (p.empty()) break;
      out.push_back(std::move(p));
    }
  } else {
    const char* s = reinterpret_cast<const char*>(base);
    while (*s) {
      std::string p(s);
      s += p.size() + 1;
      out.push_back(ansi_to_utf16(p));
    }
  }
  return out;
}

template <class Char, class Text>
UINT copy_out(const Text& text, Char* buffer, UINT size) {
  if (!buffer) return static_cast<UINT>(text.size());
  if (size == 0) return 0;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n * sizeof(Char));
  buffer[n] = 0;
  return static_cast<UINT>(n);
}
}  // namespace detail

inline constexpr UINT kDropCount = 0xFFFFFFFF;

// DragQueryFileW: with index kDropCount, the number of paths; with no buffer, the length of
// the path; otherwise the path copied (cut to the buffer, with its zero) and its copied length.
inline UINT drag_query_file_w(HDROP drop, UINT index, WCHAR* buffer, UINT size) {
  auto paths = detail::drop_paths(drop);
  if (index == kDropCount) return static_cast<UINT>(paths.size());
  if (index >= paths.size()) return 0;
  return detail::copy_out(paths[index], buffer, size);
}

// DragQueryFileA: the same in the ANSI code page (a character outside it becomes "?").
inline UINT drag_query_file_a(HDROP drop, UINT index, char* buffer, UINT size) {
  auto paths = detail::drop_paths(drop);
  if (index == kDropCount) return static_cast<UINT>(paths.size());
  if (index >= paths.size()) return 0;
  return detail::copy_out(utf16_to_ansi(paths[index]), buffer, size);
}

}  // namespace oscompat::com
