#pragma once

// What another program does with the clipboard, through the plain calls and without an owner window. The
// tests call these from their own threads: the clipboard code under test only counts what it reads itself
// as its own, so these reads count as another program's, and a delayed format they ask for is rendered
// by the owner window's thread just as for another process.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vocadra::platform::wintest {

struct PlacedFormat {
  UINT id;
  std::string bytes;
};

inline bool openClipboardPatiently() {
  for (int i = 0; i < 100; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(10);
  }
  return false;
}

// Replaces everything on the clipboard with these formats, as global memory, and whatever `more` sets
// while the clipboard is still open; no format empties it.
inline bool place(const std::vector<PlacedFormat>& formats, const std::function<bool()>& more = {}) {
  if (!openClipboardPatiently()) return false;
  bool placed = EmptyClipboard();
  for (const PlacedFormat& f : formats) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, f.bytes.size());
    std::memcpy(GlobalLock(memory), f.bytes.data(), f.bytes.size());
    GlobalUnlock(memory);
    placed = SetClipboardData(f.id, memory) != nullptr && placed;
  }
  if (more) placed = more() && placed;
  CloseClipboard();
  return placed;
}

// UTF-16 with its terminating NUL, as CF_UNICODETEXT holds it.
inline std::string unicodeTextBytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

// A one-pixel picture as CF_DIB holds it.
inline std::string onePixelPicture(DWORD pixel = 0x00FF8000) {
  struct {
    BITMAPINFOHEADER header;
    DWORD pixel;
  } dib{};
  dib.header.biSize = sizeof dib.header;
  dib.header.biWidth = dib.header.biHeight = 1;
  dib.header.biPlanes = 1;
  dib.header.biBitCount = 24;
  dib.pixel = pixel;
  return std::string(reinterpret_cast<const char*>(&dib), sizeof dib);
}

// The bytes of one global-memory format; nothing when the clipboard does not have it.
inline std::optional<std::string> foreignBytes(UINT format) {
  if (!openClipboardPatiently()) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE data = GetClipboardData(format)) {
    if (auto* bytes = static_cast<const char*>(GlobalLock(data))) {
      out = std::string(bytes, GlobalSize(data));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

// The Unicode text as another program reads it: the UTF-16 up to the terminating NUL.
inline std::optional<std::wstring> foreignRead() {
  const std::optional<std::string> bytes = foreignBytes(CF_UNICODETEXT);
  if (!bytes) return std::nullopt;
  const auto* begin = reinterpret_cast<const wchar_t*>(bytes->data());
  return std::wstring(begin, std::find(begin, begin + bytes->size() / sizeof(wchar_t), L'\0'));
}

// The formats listed, in the clipboard's order.
inline std::vector<UINT> foreignFormats() {
  std::vector<UINT> formats;
  if (!openClipboardPatiently()) return formats;
  for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) formats.push_back(f);
  CloseClipboard();
  return formats;
}

}  // namespace vocadra::platform::wintest
