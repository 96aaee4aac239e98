// What is saved of each format, by the kind of handle the clipboard holds for it:
// - global memory (nearly every format, registered ones included): the block's bytes;
// - CF_ENHMETAFILE, CF_DSPENHMETAFILE (a metafile handle): the metafile's bits, a metafile again on restore;
// - left out, since the system makes them again from a format that is kept, or they cannot be copied:
//   CF_TEXT and CF_OEMTEXT beside CF_UNICODETEXT (the system converts them with CF_LOCALE, which is kept);
//   CF_BITMAP, CF_DSPBITMAP and CF_PALETTE, GDI objects: the system lists CF_DIB and CF_DIBV5 beside any
//   bitmap and makes the bitmap and its palette from them again;
//   CF_METAFILEPICT and CF_DSPMETAFILEPICT, a block holding another GDI handle: the system lists
//   CF_ENHMETAFILE beside them, and that is kept;
//   CF_OWNERDISPLAY, which has no data (its owner draws it in the viewer);
//   the private (CF_PRIVATEFIRST–CF_PRIVATELAST) and GDI object (CF_GDIOBJFIRST–CF_GDIOBJLAST) ranges,
//   handles that mean something to their owner only, who frees them once it no longer owns the clipboard.
// CF_DIB and CF_DIBV5 are both kept when both are listed: one of them may be the other converted, but an
// owner may also have put both with different content (an alpha channel in the V5 one only).
#include "platform/windows/clipboard_formats.h"

#include <windows.h>

#include <algorithm>
#include <charconv>

#include "platform/windows/wide_text.h"
#include "platform/windows/win_handles.h"

namespace vocadra::platform::windows {
namespace {

// Registered formats are numbered from here; below it every format is predefined.
constexpr UINT kFirstRegisteredFormat = 0xC000;

bool isMetafile(UINT format) {
  return format == CF_ENHMETAFILE || format == CF_DSPENHMETAFILE;
}

bool leftOut(UINT format, const std::vector<UINT>& listed) {
  switch (format) {
    case CF_TEXT:
    case CF_OEMTEXT:
      return std::find(listed.begin(), listed.end(), CF_UNICODETEXT) != listed.end();
    case CF_BITMAP:
    case CF_DSPBITMAP:
    case CF_PALETTE:
    case CF_METAFILEPICT:
    case CF_DSPMETAFILEPICT:
    case CF_OWNERDISPLAY:
      return true;
  }
  return (format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) ||
         (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
}

std::string formatName(UINT format) {
  if (format >= kFirstRegisteredFormat) {
    wchar_t name[256];
    const int length = GetClipboardFormatNameW(format, name, 256);
    if (length > 0) return utf8FromWide(std::wstring_view(name, static_cast<std::size_t>(length)));
  }
  return "#" + std::to_string(format);
}

// 0 when the name is neither "#<id>" nor a name that can be registered.
UINT formatId(const std::string& name) {
  if (name.size() > 1 && name[0] == '#') {
    UINT id = 0;
    const auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), id);
    return error == std::errc() && end == name.data() + name.size() ? id : 0;
  }
  return RegisterClipboardFormatW(wideFromUtf8(name).c_str());
}

// One format's data as the clipboard holds it now, for as long as the clipboard stays open.
struct Held {
  UINT format;
  HANDLE handle;
  std::size_t size;
};

std::string bytesOf(const Held& held) {
  std::string bytes(held.size, '\0');
  if (isMetafile(held.format)) {
    GetEnhMetaFileBits(static_cast<HENHMETAFILE>(held.handle), static_cast<UINT>(bytes.size()),
                       reinterpret_cast<BYTE*>(bytes.data()));
  } else {
    GlobalView<char> view(held.handle);
    if (view.data()) std::copy_n(view.data(), bytes.size(), bytes.data());
  }
  return bytes;
}

}  // namespace

std::optional<ClipboardSnapshot> saveClipboardFormats(std::size_t cap) {
  std::vector<UINT> listed;
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format))
    listed.push_back(format);
  if (listed.empty()) return std::nullopt;

  // Every handle first, for the total: asking for a format can make its owner render it.
  std::vector<Held> held;
  ClipboardSnapshot snapshot;
  for (UINT format : listed) {
    if (leftOut(format, listed)) continue;
    HANDLE handle = GetClipboardData(format);
    if (!handle) continue;  // its owner did not render it
    std::size_t size = 0;
    if (isMetafile(format)) {
      size = GetEnhMetaFileBits(static_cast<HENHMETAFILE>(handle), 0, nullptr);
    } else {
      GlobalView<char> view(handle);  // not global memory when it cannot be locked
      if (view.data()) size = GlobalSize(handle);
    }
    if (size == 0) continue;
    held.push_back({format, handle, size});
    snapshot.fullSize += size;
  }
  if (snapshot.fullSize > cap) {
    snapshot.textOnly = true;
    std::erase_if(held, [](const Held& h) { return h.format != CF_UNICODETEXT; });
  }
  for (const Held& h : held) snapshot.items.push_back({formatName(h.format), bytesOf(h)});
  return snapshot;
}

std::optional<std::string> placeClipboardFormats(const std::vector<ClipboardItem>& items) {
  std::optional<std::string> firstError;
  const auto failed = [&](const ClipboardItem& item, const std::string& why) {
    if (!firstError) firstError = "Could not put back the clipboard format " + item.format + ": " + why;
  };
  for (const ClipboardItem& item : items) {
    const UINT format = formatId(item.format);
    if (format == 0) {
      failed(item, "not a clipboard format");
      continue;
    }
    if (isMetafile(format)) {
      HENHMETAFILE metafile = SetEnhMetaFileBits(static_cast<UINT>(item.data.size()),
                                                 reinterpret_cast<const BYTE*>(item.data.data()));
      if (!metafile) {
        failed(item, systemErrorText(GetLastError()));
      } else if (!SetClipboardData(format, metafile)) {
        failed(item, systemErrorText(GetLastError()));
        DeleteEnhMetaFile(metafile);
      }
      continue;
    }
    UniqueGlobal memory = globalCopy(item.data.data(), item.data.size());
    if (!memory || !SetClipboardData(format, memory.get())) {
      failed(item, systemErrorText(GetLastError()));
      continue;
    }
    memory.release();  // the clipboard owns it now
  }
  return firstError;
}

}  // namespace vocadra::platform::windows
