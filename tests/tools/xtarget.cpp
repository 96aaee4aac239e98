// Test helper: an ordinary X program on the other side of the clipboard and of synthetic keys. It prints
// one JSON object per line on stdout.
//   xtarget [--deaf]
//       A focused 300x200 window titled "xtarget". Prints {"ready":<window>} once it is mapped and has the
//       input focus, then {"key":<keysym name>,"keycode":N,"down":bool,"state":N,"at":T} for every key event,
//       read with the keyboard group the event carries. On Ctrl+V (a key that types "v" in any group, as
//       toolkits match shortcuts) or Shift+Insert it pastes the way an editor does (CLIPBOARD as
//       UTF8_STRING, with the key's time) and prints {"paste":<text>|null,"at":T}; --deaf never pastes. T is
//       the wall-clock time in ms since the epoch when the key event was read or the pasted text had arrived,
//       so latency benchmarks can set it against the time xkey sent a key.
//   xtarget --read-clipboard [TARGET] [--primary]
//       Converts CLIPBOARD (PRIMARY with --primary) to TARGET (UTF8_STRING when omitted), prints
//       {"clipboard":<text>|null, "type":<type name>|null} and exits; ATOM and INTEGER answers come as
//       "atoms" and "integer" instead. STRING answers are Latin-1 and are printed as the text they stand for.
//   xtarget --read-clipboard-multiple TARGET...
//       One MULTIPLE request for all TARGETs; prints {"multiple":[{"target":T,"clipboard":<text>|null},...]}
//       or {"multiple":null} when the request as a whole is refused.
//   xtarget --set-clipboard TEXT | --set-clipboard-file PATH  [--string-only] [--also TARGET=PATH]...
//       Takes CLIPBOARD and serves TEXT (or the file's bytes, NULs included) as UTF8_STRING, TEXT and STRING
//       (only STRING with --string-only), and each --also file's bytes as its TARGET, large data in INCR
//       pieces. Prints {"owned":true} once it holds
//       the selection and {"owned":false} when another program takes it, then exits.
// The long-running modes end on SIGTERM, or when stdin is a pipe and its writer closes it.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAnswerTimeout = std::chrono::seconds(3);
// Deliberately not a multiple of anything, so INCR pieces split multi-byte characters.
constexpr std::size_t kPiece = 100003;

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

int onXError(Display* d, XErrorEvent* e) {
  // A requestor that went away before its answer arrived is routine for a clipboard owner.
  if (e->error_code == BadWindow) return 0;
  char text[256];
  XGetErrorText(d, e->error_code, text, sizeof text);
  std::fprintf(stderr, "xtarget: X error: %s (request %d)\n", text, e->request_code);
  return 0;
}

std::string json(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

void emit(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string wallClockMs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double, std::milli>(since).count());
  return text;
}

std::string atomName(Display* d, Atom a) {
  if (a == None) return "None";
  char* name = XGetAtomName(d, a);
  std::string out = name ? name : "";
  if (name) XFree(name);
  return out;
}

std::string latin1ToUtf8(const std::string& s) {
  std::string out;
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

std::string utf8ToLatin1(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 2 && i + 1 < s.size() && c <= 0xC3)
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
    else
      out += len == 1 ? static_cast<char>(c) : '?';
    i += len;
  }
  return out;
}

// Blocks until an event `pred` accepts arrives, leaving every other event queued.
template <class Pred>
bool waitFor(Display* d, XEvent* out, Clock::time_point deadline, Pred pred) {
  auto match = [](Display*, XEvent* e, XPointer arg) -> Bool {
    return (*reinterpret_cast<Pred*>(arg))(*e) ? True : False;
  };
  for (;;) {
    if (XCheckIfEvent(d, out, match, reinterpret_cast<XPointer>(&pred))) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;
  std::vector<long> items;
};

Property takeProperty(Display* d, Window w, Atom property) {
  Property p;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &p.type, &p.format, &count, &after,
                     &data);
  if (data && p.format == 8) p.bytes.assign(reinterpret_cast<char*>(data), count);
  if (data && p.format == 32)
    p.items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return p;
}

// The selection --read-clipboard reads: CLIPBOARD, or PRIMARY after --primary.
const char* readSelection = "CLIPBOARD";

// One conversion of CLIPBOARD, INCR included. Nothing when the owner refused or did not answer. MULTIPLE
// passes its list in the property, which must then be left in place.
std::optional<Property> convert(Display* d, Window w, Atom target, Atom property, Time time) {
  const Atom clipboard = XInternAtom(d, readSelection, False);
  const Atom incr = XInternAtom(d, "INCR", False);
  if (target != XInternAtom(d, "MULTIPLE", False)) XDeleteProperty(d, w, property);
  XConvertSelection(d, clipboard, target, property, w, time);
  XEvent e;
  if (!waitFor(d, &e, Clock::now() + kAnswerTimeout,
               [w](const XEvent& ev) { return ev.type == SelectionNotify && ev.xselection.requestor == w; }))
    return std::nullopt;
  if (e.xselection.property == None) return std::nullopt;
  Property first = takeProperty(d, w, property);
  if (first.type == None) return std::nullopt;
  if (first.type != incr) return first;
  Property whole;
  whole.format = 8;
  for (;;) {
    if (!waitFor(d, &e, Clock::now() + kAnswerTimeout, [w, property](const XEvent& ev) {
          return ev.type == PropertyNotify && ev.xproperty.window == w && ev.xproperty.atom == property &&
                 ev.xproperty.state == PropertyNewValue;
        }))
      return std::nullopt;
    Property piece = takeProperty(d, w, property);
    if (piece.type == None) continue;  // the notice of a piece already read
    if (piece.bytes.empty()) return whole;
    whole.type = piece.type;
    whole.bytes += piece.bytes;
  }
}

Window hiddenWindow(Display* d) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  return w;
}

std::string describe(Display* d, const Property& p) {
  std::string out = "\"type\":" + json(atomName(d, p.type));
  if (p.type == XA_ATOM) {
    out += ",\"clipboard\":null,\"atoms\":[";
    for (std::size_t i = 0; i < p.items.size(); ++i)
      out += (i ? "," : "") + json(atomName(d, static_cast<Atom>(p.items[i])));
    return out + "]";
  }
  if (p.type == XA_INTEGER && !p.items.empty())
    return out + ",\"clipboard\":null,\"integer\":" + std::to_string(static_cast<unsigned long>(p.items[0]));
  return out + ",\"clipboard\":" + json(p.type == XA_STRING ? latin1ToUtf8(p.bytes) : p.bytes);
}

int readClipboard(Display* d, const char* targetName) {
  const Window w = hiddenWindow(d);
  const std::optional<Property> p =
      convert(d, w, XInternAtom(d, targetName, False), XInternAtom(d, "XTARGET_READ", False), CurrentTime);
  emit(p ? "{" + describe(d, *p) + "}" : R"({"clipboard":null,"type":null})");
  return 0;
}

int readMultiple(Display* d, const std::vector<std::string>& targets) {
  const Window w = hiddenWindow(d);
  std::vector<long> pairs;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pairs.push_back(static_cast<long>(XInternAtom(d, targets[i].c_str(), False)));
    pairs.push_back(static_cast<long>(XInternAtom(d, ("XTARGET_PART_" + std::to_string(i)).c_str(), False)));
  }
  const Atom list = XInternAtom(d, "XTARGET_MULTIPLE", False);
  XChangeProperty(d, w, list, XInternAtom(d, "ATOM_PAIR", False), 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
  const std::optional<Property> answer = convert(d, w, XInternAtom(d, "MULTIPLE", False), list, CurrentTime);
  if (!answer || answer->items.size() != pairs.size()) {
    emit(R"({"multiple":null})");
    return 0;
  }
  std::string out = R"({"multiple":[)";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto into = static_cast<Atom>(answer->items[2 * i + 1]);
    out += (i ? "," : "") + std::string("{\"target\":") + json(targets[i]) + ",";
    const Property part = into == None ? Property{} : takeProperty(d, w, into);
    out += part.type == None ? "\"clipboard\":null}" : describe(d, part) + "}";
  }
  emit(out + "]}");
  return 0;
}

// Stdin is watched only when it is a pipe or socket from the parent: its end then means the parent is gone.
// Started with /dev/null or a terminal as stdin, the tool runs until SIGTERM.
int watchedInput() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return STDIN_FILENO;
  return -1;  // poll() skips negative descriptors
}

bool stopRequested(const pollfd& input, const pollfd& signal) {
  if (signal.revents) return true;
  if (input.revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[256];
    return read(STDIN_FILENO, buf, sizeof buf) <= 0;
  }
  return false;
}

class ClipboardHolder {
 public:
  ClipboardHolder(Display* d, std::string text, bool stringOnly, std::map<Atom, std::string> extras = {})
      : d_(d),
        text_(std::move(text)),
        stringOnly_(stringOnly),
        extras_(std::move(extras)),
        w_(hiddenWindow(d)) {
    clipboard_ = XInternAtom(d, "CLIPBOARD", False);
    targets_ = XInternAtom(d, "TARGETS", False);
    timestamp_ = XInternAtom(d, "TIMESTAMP", False);
    utf8_ = XInternAtom(d, "UTF8_STRING", False);
    textAtom_ = XInternAtom(d, "TEXT", False);
    incr_ = XInternAtom(d, "INCR", False);
  }

  int run() {
    // A server timestamp, from the PropertyNotify of a zero-length append.
    const Atom stamp = XInternAtom(d_, "XTARGET_STAMP", False);
    unsigned char nothing = 0;
    XChangeProperty(d_, w_, stamp, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent e;
    if (!waitFor(d_, &e, Clock::now() + kAnswerTimeout, [this](const XEvent& ev) {
          return ev.type == PropertyNotify && ev.xproperty.window == w_;
        })) {
      std::fprintf(stderr, "xtarget: no timestamp from the server\n");
      return 1;
    }
    since_ = e.xproperty.time;
    XSetSelectionOwner(d_, clipboard_, w_, since_);
    if (XGetSelectionOwner(d_, clipboard_) != w_) {
      emit(R"({"owned":false})");
      return 1;
    }
    emit(R"({"owned":true})");
    for (;;) {
      while (XPending(d_)) {
        XNextEvent(d_, &e);
        if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) {
          emit(R"({"owned":false})");
          return 0;
        }
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) nextPiece(e.xproperty);
      }
      pollfd fds[3] = {
          {ConnectionNumber(d_), POLLIN, 0}, {watchedInput(), POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
      poll(fds, 3, -1);
      if (stopRequested(fds[1], fds[2])) return 0;
    }
  }

 private:
  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    const Atom property = r.property == None ? r.target : r.property;
    if (r.target == targets_) {
      std::vector<Atom> offered = {targets_, timestamp_, XA_STRING};
      if (!stringOnly_) offered.insert(offered.end(), {utf8_, textAtom_});
      for (const auto& [target, bytes] : extras_) offered.push_back(target);
      XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered.data()), static_cast<int>(offered.size()));
      reply.property = property;
    } else if (r.target == timestamp_) {
      const long t = static_cast<long>(since_);
      XChangeProperty(d_, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&t), 1);
      reply.property = property;
    } else if (r.target == XA_STRING) {
      send(r.requestor, property, XA_STRING, utf8ToLatin1(text_));
      reply.property = property;
    } else if (!stringOnly_ && (r.target == utf8_ || r.target == textAtom_)) {
      send(r.requestor, property, utf8_, text_);
      reply.property = property;
    } else if (auto extra = extras_.find(r.target); extra != extras_.end()) {
      send(r.requestor, property, r.target, extra->second);
      reply.property = property;
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void send(Window requestor, Atom property, Atom type, std::string data) {
    if (data.size() <= kPiece) {
      XChangeProperty(d_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      return;
    }
    XSelectInput(d_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data.size());
    XChangeProperty(d_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_[{requestor, property}] = {type, std::move(data), 0};
  }

  void nextPiece(const XPropertyEvent& e) {
    auto it = transfers_.find({e.window, e.atom});
    if (it == transfers_.end()) return;
    Transfer& t = it->second;
    const std::size_t n = std::min(kPiece, t.data.size() - t.offset);
    XChangeProperty(d_, e.window, e.atom, t.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data.data() + t.offset), static_cast<int>(n));
    t.offset += n;
    if (n == 0) transfers_.erase(it);
  }

  struct Transfer {
    Atom type;
    std::string data;
    std::size_t offset;
  };

  Display* d_;
  std::string text_;
  bool stringOnly_;
  std::map<Atom, std::string> extras_;
  Window w_;
  Atom clipboard_, targets_, timestamp_, utf8_, textAtom_, incr_;
  Time since_ = CurrentTime;
  std::map<std::pair<Window, Atom>, Transfer> transfers_;
};

// Whether `code` types "v" in some group at its first level, the way toolkits find a shortcut's letter on
// a layout whose active group has none.
bool typesVInSomeGroup(Display* d, unsigned code) {
  XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return false;
  bool found = false;
  for (int group = 0; group < XkbKeyNumGroups(xkb, code) && !found; ++group)
    found = XkbKeySymEntry(xkb, code, 0, group) == XK_v;
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

int targetWindow(Display* d, bool deaf) {
  const Window w =
      XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 1, BlackPixel(d, 0), WhitePixel(d, 0));
  XStoreName(d, w, "xtarget");
  XClassHint hint{const_cast<char*>("xtarget"), const_cast<char*>("XTarget")};
  XSetClassHint(d, w, &hint);
  const std::string title = "xtarget";
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XSelectInput(d, w,
               KeyPressMask | KeyReleaseMask | StructureNotifyMask | PropertyChangeMask | FocusChangeMask);
  XMapWindow(d, w);
  XEvent e;
  if (!waitFor(d, &e, Clock::now() + std::chrono::seconds(10),
               [w](const XEvent& ev) { return ev.type == MapNotify && ev.xmap.window == w; })) {
    std::fprintf(stderr, "xtarget: the window was never mapped\n");
    return 1;
  }
  // A window manager may hand the focus elsewhere at first; insist until the server confirms it is ours.
  const auto focusDeadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == w) break;
    if (Clock::now() > focusDeadline) {
      std::fprintf(stderr, "xtarget: could not get the input focus\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  emit("{\"ready\":" + std::to_string(w) + "}");

  const Atom pasteProperty = XInternAtom(d, "XTARGET_PASTE", False);
  for (;;) {
    while (XPending(d)) {
      XNextEvent(d, &e);
      if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        continue;
      }
      if (e.type != KeyPress && e.type != KeyRelease) continue;
      const std::string readAt = wallClockMs();
      const XKeyEvent& k = e.xkey;
      KeySym sym = NoSymbol;
      unsigned int consumed = 0;
      XkbLookupKeySym(d, static_cast<KeyCode>(k.keycode), k.state, &consumed, &sym);
      const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
      emit("{\"key\":" + (name ? json(name) : std::string("null")) + ",\"keycode\":" +
           std::to_string(k.keycode) + ",\"down\":" + (e.type == KeyPress ? "true" : "false") +
           ",\"state\":" + std::to_string(k.state) + ",\"at\":" + readAt + "}");
      const bool ctrlV = (k.state & ControlMask) && !(k.state & ShiftMask) &&
                         (sym == XK_v || sym == XK_V || typesVInSomeGroup(d, k.keycode));
      const bool shiftInsert = (k.state & ShiftMask) && !(k.state & ControlMask) && sym == XK_Insert;
      if (e.type == KeyPress && !deaf && (ctrlV || shiftInsert)) {
        const std::optional<Property> p =
            convert(d, w, XInternAtom(d, "UTF8_STRING", False), pasteProperty, k.time);
        emit("{\"paste\":" + (p ? json(p->bytes) : std::string("null")) + ",\"at\":" + wallClockMs() + "}");
      }
    }
    pollfd fds[3] = {
        {ConnectionNumber(d), POLLIN, 0}, {watchedInput(), POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    poll(fds, 3, -1);
    if (stopRequested(fds[1], fds[2])) return 0;
  }
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "xtarget: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int usage() {
  std::fprintf(stderr,
               "usage: xtarget [--deaf] | xtarget --read-clipboard [TARGET] | xtarget "
               "--read-clipboard-multiple TARGET...\n"
               "       | xtarget (--set-clipboard TEXT | --set-clipboard-file PATH) [--string-only] [--also "
               "TARGET=PATH]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (pipe(signalPipe) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = onTerminate;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  XSetErrorHandler(onXError);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xtarget: cannot open display\n");
    return 1;
  }
  int rc = 0;
  if (args.empty() || (args.size() == 1 && args[0] == "--deaf")) {
    rc = targetWindow(d, !args.empty());
  } else if (args[0] == "--read-clipboard" && args.size() <= 3) {
    if (args.back() == "--primary") {
      readSelection = "PRIMARY";
      args.pop_back();
    }
    rc = readClipboard(d, args.size() == 2 ? args[1].c_str() : "UTF8_STRING");
  } else if (args[0] == "--read-clipboard-multiple" && args.size() >= 2) {
    rc = readMultiple(d, {args.begin() + 1, args.end()});
  } else if ((args[0] == "--set-clipboard" || args[0] == "--set-clipboard-file") && args.size() >= 2) {
    std::optional<std::string> text = args[0] == "--set-clipboard" ? args[1] : readFile(args[1]);
    bool stringOnly = false;
    std::map<Atom, std::string> extras;
    for (std::size_t i = 2; i < args.size() && text; ++i) {
      const std::size_t eq = i + 1 < args.size() ? args[i + 1].find('=') : std::string::npos;
      if (args[i] == "--string-only") {
        stringOnly = true;
      } else if (args[i] == "--also" && eq != std::string::npos) {
        std::optional<std::string> bytes = readFile(args[i + 1].substr(eq + 1));
        if (!bytes) return 1;
        extras[XInternAtom(d, args[i + 1].substr(0, eq).c_str(), False)] = std::move(*bytes);
        ++i;
      } else {
        return usage();
      }
    }
    rc = text ? ClipboardHolder(d, std::move(*text), stringOnly, std::move(extras)).run() : 1;
  } else {
    rc = usage();
  }
  XCloseDisplay(d);
  return rc;
}
