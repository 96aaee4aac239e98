#include "platform/linux/x11_selection_util.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <cstdint>

namespace vocadra::platform::x11sel {

Atoms::Atoms(Display* d) {
  const char* names[] = {"CLIPBOARD",
                         "PRIMARY",
                         "TARGETS",
                         "MULTIPLE",
                         "TIMESTAMP",
                         "INCR",
                         "UTF8_STRING",
                         "TEXT",
                         "text/plain;charset=utf-8",
                         "text/plain",
                         "ATOM_PAIR",
                         "VOCADRA_CLIPBOARD_STAMP",
                         "VOCADRA_CLIPBOARD_TRANSFER",
                         "x-kde-passwordManagerHint",
                         "SAVE_TARGETS",
                         "DELETE",
                         "INSERT_SELECTION",
                         "INSERT_PROPERTY",
                         "COMPOUND_TEXT"};
  Atom* slots[] = {&clipboard,   &primary,      &targets,     &multiple,   &timestamp,       &incr,
                   &utf8,        &text,         &mimeUtf8,    &mimePlain,  &atomPair,        &stamp,
                   &transfer,    &passwordHint, &saveTargets, &deleteAtom, &insertSelection, &insertProperty,
                   &compoundText};
  constexpr int count = sizeof names / sizeof names[0];
  static_assert(count == sizeof slots / sizeof slots[0]);
  Atom got[count];
  XInternAtoms(d, const_cast<char**>(names), count, False, got);
  for (int i = 0; i < count; ++i) *slots[i] = got[i];
}

bool Atoms::isMeta(Atom t) const {
  return t == targets || t == multiple || t == timestamp || t == saveTargets || t == deleteAtom ||
         t == insertSelection || t == insertProperty || t == incr;
}

bool Atoms::isText(Atom t) const {
  return t == utf8 || t == XA_STRING || t == text || t == mimeUtf8 || t == mimePlain || t == compoundText;
}

void waitReadable(Display* d, int milliseconds) {
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  poll(&p, 1, milliseconds);
}

std::optional<Time> serverTime(Display* d, Window w, Atom property) {
  unsigned char nothing = 0;
  XChangeProperty(d, w, property, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
  XEvent e;
  if (!waitForEvent(d, &e, Clock::now() + kAnswerTimeout, [w, property](const XEvent& ev) {
        return ev.type == PropertyNotify && ev.xproperty.window == w && ev.xproperty.atom == property;
      }))
    return std::nullopt;
  return e.xproperty.time;
}

std::optional<Property> readProperty(Display* d, Window w, Atom property, bool remove) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The first call only learns the size, so the second can take it all, and delete it, in one go.
  if (XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  if (data) XFree(data);
  Property out;
  if (type == None) return out;
  const long length = static_cast<long>((after + 3) / 4);
  data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, length, remove ? True : False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success)
    return std::nullopt;
  out.type = type;
  out.format = format;
  if (data && format == 8) out.bytes.assign(reinterpret_cast<const char*>(data), count);
  if (data && format == 32)
    out.items.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
  if (data) XFree(data);
  return out;
}

std::string untilNul(std::string_view text) {
  return std::string(text.substr(0, text.find('\0')));
}

bool isUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80                   ? 0
                      : (c >= 0xC2 && c <= 0xDF) ? 1
                      : (c >= 0xE0 && c <= 0xEF) ? 2
                      : (c >= 0xF0 && c <= 0xF4) ? 3
                                                 : -1;
    if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) return false;
    std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string utf8ToLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 2 && i + 1 < s.size() && c >= 0xC2 && c <= 0xC3)
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
    else
      out += len == 1 ? static_cast<char>(c) : '?';
    i += len;
  }
  return out;
}

bool isLaterOrSame(Time t, Time since) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(t) - static_cast<std::uint32_t>(since)) >= 0;
}

// Owns CLIPBOARD for the whole process. Every Xlib call on its connection happens on its own thread;
// other threads talk to it through the request queue and a wake-up pipe. It is started on first use and
// never destroyed: the selection belongs to the process, not to one Clipboard handle, and a thread parked
// in poll() costs nothing at exit while joining it could only delay exit.

std::string atomName(Display* d, Atom atom) {
  if (atom == None) return {};
  char* name = XGetAtomName(d, atom);
  std::string out = name ? name : "";
  if (name) XFree(name);
  return out;
}

}  // namespace vocadra::platform::x11sel
