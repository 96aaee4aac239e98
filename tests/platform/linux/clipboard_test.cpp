// Runs on the private X server tests/platform/run starts (DISPLAY is set). tests/tools/xtarget plays the
// other programs on that desktop: the one whose text was on the clipboard before, the one that reads it,
// and the focused window that receives the paste.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/clipboard.h"
#include "platform/focused_window.h"
#include "platform/key_injection.h"

// After everything else: Xlib defines macros (None, Bool, Status) that clash with names in GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>

extern char** environ;

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a helper process may stay silent before the test gives up on it. Only a bound for a broken
// run; nothing is expected to come close.
constexpr auto kPatience = 10s;
const std::string kXtarget = std::string(VOCADRA_TOOLS_DIR) + "/xtarget";

// A helper process with pipes on stdin and stdout. Closing stdin ends the long-running xtarget modes, so a
// failed assertion never leaves one behind.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) variables.emplace_back(*e);
    for (const auto& setting : env) {
      const std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
      variables.push_back(setting);
    }
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      if (!reap(Clock::now() + kPatience)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) close(stdout_);
  }

  pid_t pid() const { return pid_; }

  // The next line on stdout; nothing once stdout is closed or silent for kPatience.
  std::optional<std::string> line() {
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return out;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // The next JSON object with `key`, passing over the lines before it.
  std::optional<Json> next(const std::string& key) {
    while (std::optional<std::string> text = line()) {
      Json j = Json::parse(*text, nullptr, false);
      if (j.is_object() && j.contains(key)) return j;
    }
    return std::nullopt;
  }

  // Waits for the process to end (reading what it prints meanwhile) and returns its exit status, -1 when
  // it did not end in time or died of a signal.
  int finish() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    const auto deadline = Clock::now() + kPatience;
    while (fill(deadline)) {
    }
    if (pid_ <= 0 || !reap(deadline)) return -1;
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  const std::string& unread() const { return buffer_; }

 private:
  bool fill(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || stdout_ < 0) return false;
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    const ssize_t n = read(stdout_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  bool reap(Clock::time_point deadline) {
    while (waitpid(pid_, &status_, WNOHANG) == 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, status_ = 0;
  std::string buffer_;
};

// Equality that reports sizes and the first differing byte instead of printing megabytes.
testing::AssertionResult sameText(const std::optional<std::string>& actual,
                                  const std::optional<std::string>& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  if (!actual || !expected)
    return testing::AssertionFailure()
           << (actual ? "got text" : "got nothing") << ", expected "
           << (expected ? "text of " + std::to_string(expected->size()) + " bytes" : std::string("nothing"));
  std::size_t at = 0;
  while (at < actual->size() && at < expected->size() && (*actual)[at] == (*expected)[at]) ++at;
  auto excerpt = [at](const std::string& s) {
    std::string out = s.substr(at < 16 ? 0 : at - 16, 48);
    std::replace(out.begin(), out.end(), '\0', '@');  // a NUL would end the message early
    return out;
  };
  return testing::AssertionFailure() << "got " << actual->size() << " bytes, expected " << expected->size()
                                     << "; first difference at byte " << at << ": \"" << excerpt(*actual)
                                     << "\" vs \"" << excerpt(*expected) << "\"";
}

std::optional<std::string> textOf(const std::optional<Json>& j, const char* key) {
  if (!j || !(*j)[key].is_string()) return std::nullopt;
  return (*j)[key].get<std::string>();
}

// What an unrelated program gets when it pastes now.
std::optional<Json> readByAnotherProgram(const std::string& target = "UTF8_STRING") {
  Child reader(kXtarget, {"--read-clipboard", target});
  return reader.next("clipboard");
}

std::optional<std::string> textForAnotherProgram() {
  return textOf(readByAnotherProgram(), "clipboard");
}

// Over a megabyte of numbered lines, so a lost, doubled or reordered INCR piece cannot go unnoticed, with
// two- and three-byte characters that piece boundaries cut through.
std::string megabyteText() {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "строка " + std::to_string(i) + " — line ✓\n";
  return text;
}

std::string writeTempFile(const std::string& bytes) {
  char path[] = "/tmp/vocadra-clipboard-XXXXXX";
  const int fd = mkstemp(path);
  std::ofstream(path, std::ios::binary) << bytes;
  close(fd);
  return path;
}

// Another program holding the clipboard, with `text` given on the command line or through a file.
struct Holder {
  Holder(const std::string& text, bool viaFile = false, bool stringOnly = false)
      : file(viaFile ? writeTempFile(text) : ""), child(kXtarget, [&] {
          std::vector<std::string> args{viaFile ? "--set-clipboard-file" : "--set-clipboard",
                                        viaFile ? file : text};
          if (stringOnly) args.emplace_back("--string-only");
          return args;
        }()) {}
  ~Holder() {
    if (!file.empty()) unlink(file.c_str());
  }
  bool owns() {
    const std::optional<Json> j = child.next("owned");
    return j && (*j)["owned"] == true;
  }

  std::string file;
  Child child;
};

TEST(X11Clipboard, OtherProgramsReadWhatWasWritten) {
  struct Case {
    const char* name;
    std::string written;
    std::string served;
  };
  const std::string megabyte = megabyteText();
  const Case cases[] = {
      {"Cyrillic and symbols", "Привет, мир — диктовка ✓ 𝄞", "Привет, мир — диктовка ✓ 𝄞"},
      {"a NUL ends the text",
       std::string("первая часть\0вторая часть", sizeof "первая часть\0вторая часть" - 1), "первая часть"},
      {"a megabyte", megabyte, megabyte},
  };
  auto clipboard = makeClipboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(clipboard->writeText(c.written), std::nullopt);
    EXPECT_TRUE(sameText(textForAnotherProgram(), c.served));
    EXPECT_TRUE(sameText(clipboard->readText(), c.served));
  }
}

// The paste waits for this before it puts the old text back; only a read of the text written last counts.
TEST(X11Clipboard, KnowsWhenAnotherProgramHasReadTheTextWrittenLast) {
  auto clipboard = makeClipboard();
  ASSERT_EQ(clipboard->writeText("unread"), std::nullopt);
  EXPECT_FALSE(clipboard->waitUntilRead(100ms));
  EXPECT_EQ(clipboard->readText(), "unread") << "our own read is no reader";
  EXPECT_FALSE(clipboard->waitUntilRead(0ms));
  EXPECT_EQ(textForAnotherProgram(), "unread");
  EXPECT_TRUE(clipboard->waitUntilRead(0ms));
  ASSERT_EQ(clipboard->writeText("newer"), std::nullopt);
  EXPECT_FALSE(clipboard->waitUntilRead(100ms)) << "the read of the older text counted for the newer";
}

TEST(X11Clipboard, AnswersEachTextTargetInItsOwnEncodingAndRefusesTheRest) {
  const std::string text = "café Привет";
  auto clipboard = makeClipboard();
  ASSERT_EQ(clipboard->writeText(text), std::nullopt);

  struct Case {
    const char* target;
    const char* type;
    std::string text;
  };
  const Case cases[] = {
      {"UTF8_STRING", "UTF8_STRING", text},
      {"TEXT", "UTF8_STRING", text},
      {"text/plain;charset=utf-8", "text/plain;charset=utf-8", text},
      {"text/plain", "text/plain", text},
      {"STRING", "STRING", "café ??????"},  // Latin-1 has no Cyrillic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<Json> answer = readByAnotherProgram(c.target);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["type"], c.type);
    EXPECT_EQ(textOf(answer, "clipboard"), c.text);
  }

  const std::optional<Json> unknown = readByAnotherProgram("image/png");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE((*unknown)["clipboard"].is_null()) << unknown->dump();

  const std::optional<Json> targets = readByAnotherProgram("TARGETS");
  ASSERT_TRUE(targets && (*targets)["atoms"].is_array()) << (targets ? targets->dump() : "no answer");
  const auto offered = (*targets)["atoms"].get<std::vector<std::string>>();
  for (const char* t : {"TARGETS", "MULTIPLE", "TIMESTAMP", "UTF8_STRING", "STRING", "TEXT",
                        "text/plain;charset=utf-8", "text/plain"})
    EXPECT_NE(std::find(offered.begin(), offered.end(), t), offered.end()) << t << " is not offered";
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "image/png"), offered.end());

  const std::optional<Json> stamp = readByAnotherProgram("TIMESTAMP");
  ASSERT_TRUE(stamp && (*stamp)["integer"].is_number()) << (stamp ? stamp->dump() : "no answer");
  EXPECT_GT((*stamp)["integer"].get<unsigned long>(), 0u);

  Child multiple(kXtarget, {"--read-clipboard-multiple", "UTF8_STRING", "STRING", "image/png"});
  const std::optional<Json> parts = multiple.next("multiple");
  ASSERT_TRUE(parts && (*parts)["multiple"].size() == 3) << (parts ? parts->dump() : "no answer");
  EXPECT_EQ((*parts)["multiple"][0]["clipboard"], text);
  EXPECT_EQ((*parts)["multiple"][1]["clipboard"], "café ??????");
  EXPECT_TRUE((*parts)["multiple"][2]["clipboard"].is_null());
}

TEST(X11Clipboard, ReadsWhatAnotherProgramHolds) {
  struct Case {
    const char* name;
    std::string held;
    bool viaFile;
    bool stringOnly;
    std::optional<std::string> read;
  };
  const std::string megabyte = megabyteText();
  const Case cases[] = {
      {"UTF-8 text", "старый текст", false, false, "старый текст"},
      {"a Latin-1 STRING only", "café", false, true, "café"},
      {"a megabyte in INCR pieces", megabyte, true, false, megabyte},
      {"up to a NUL", std::string("до\0после", sizeof "до\0после" - 1), true, false, "до"},
      {"bytes that are not UTF-8", "abc\xff\xfe", false, false, std::nullopt},
  };
  auto clipboard = makeClipboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder other(c.held, c.viaFile, c.stringOnly);
    ASSERT_TRUE(other.owns());
    EXPECT_TRUE(sameText(clipboard->readText(), c.read));
  }
}

TEST(X11Clipboard, WritingTakesTheClipboardFromItsOwner) {
  Holder other("старый текст");
  ASSERT_TRUE(other.owns());
  auto clipboard = makeClipboard();
  ASSERT_EQ(clipboard->writeText("новый текст"), std::nullopt);
  const std::optional<Json> owned = other.child.next("owned");
  ASSERT_TRUE(owned);
  EXPECT_EQ((*owned)["owned"], false);
  EXPECT_EQ(textForAnotherProgram(), "новый текст");
}

TEST(X11Clipboard, TextStaysServedWhileTheWritingThreadIsBlockedAndAfterItsHandleIsGone) {
  ASSERT_EQ(makeClipboard()->writeText("всё ещё здесь"), std::nullopt);
  // This thread now sits in waitpid until the reader is done; only the clipboard's own thread can answer.
  Child reader(kXtarget, {"--read-clipboard"});
  EXPECT_EQ(reader.finish(), 0);
  const Json answer = Json::parse(reader.unread(), nullptr, false);
  EXPECT_EQ(textOf(answer, "clipboard"), "всё ещё здесь") << reader.unread();
}

TEST(X11Clipboard, AHungOwnerReadsAsNothingAndCanStillBeReplaced) {
  Holder other("никогда не ответит");
  ASSERT_TRUE(other.owns());
  kill(other.child.pid(), SIGSTOP);
  auto clipboard = makeClipboard();
  EXPECT_EQ(clipboard->readText(), std::nullopt);
  // Taking the selection needs nothing from the old owner.
  ASSERT_EQ(clipboard->writeText("заменён"), std::nullopt);
  EXPECT_EQ(textForAnotherProgram(), "заменён");
  kill(other.child.pid(), SIGCONT);
  const std::optional<Json> owned = other.child.next("owned");
  ASSERT_TRUE(owned);
  EXPECT_EQ((*owned)["owned"], false);
}

// The core keysym table, which a remapped keycode shows up in.
std::vector<KeySym> keymapOf(Display* d) {
  int min = 0, max = 0, width = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &width);
  std::vector<KeySym> out(map, map + (max - min + 1) * width);
  XFree(map);
  return out;
}

int run(const std::vector<std::string>& command) {
  Child child(command[0], {command.begin() + 1, command.end()});
  return child.finish();
}

// Whether some key types "v" at its first level in `group`: without one, Ctrl+V needs a borrowed keycode.
bool someKeyTypesV(Display* d, unsigned group) {
  XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
  bool found = false;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code)
    found = group < XkbKeyNumGroups(xkb, code) && XkbKeySymEntry(xkb, code, 0, group) == XK_v;
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

bool keyTypesVInSomeGroup(Display* d, unsigned code) {
  XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
  bool found = false;
  for (int group = 0; group < XkbKeyNumGroups(xkb, code) && !found; ++group)
    found = XkbKeySymEntry(xkb, code, 0, group) == XK_v;
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

struct Layout {
  const char* name;
  std::vector<std::string> setxkbmap;
  unsigned group;  // locked after the layout is set
  bool typesV;     // whether the active group has a "v" key
};

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

class PasteIn : public testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    // Opened first and held: an X server whose last client leaves resets, and takes the layout with it.
    d_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(d_);
    std::vector<std::string> command{"setxkbmap"};
    command.insert(command.end(), GetParam().setxkbmap.begin(), GetParam().setxkbmap.end());
    ASSERT_EQ(run(command), 0);
    XkbLockGroup(d_, XkbUseCoreKbd, GetParam().group);
    XSync(d_, False);
    XkbStateRec state;
    ASSERT_EQ(XkbGetState(d_, XkbUseCoreKbd, &state), Success);
    ASSERT_EQ(state.locked_group, GetParam().group);
    ASSERT_EQ(someKeyTypesV(d_, state.group), GetParam().typesV) << "the layout did not take effect";
  }

  void TearDown() override {
    // Other tests in this process expect the plain US layout.
    run({"setxkbmap", "-layout", "us", "-option", ""});
    if (d_) {
      XkbLockGroup(d_, XkbUseCoreKbd, 0);
      XCloseDisplay(d_);
    }
  }

  Display* d_ = nullptr;
};

TEST_P(PasteIn, FocusedWindowGetsTheTextAndThePreviousTextComesBack) {
  const std::string previous = "предыдущий текст ✓";
  const std::string dictated = "вставленный текст — Ёё ✓";
  const std::vector<KeySym> keymapBefore = keymapOf(d_);
  Holder other(previous);
  ASSERT_TRUE(other.owns());
  Child target(kXtarget, {});
  ASSERT_TRUE(target.next("ready"));

  auto clipboard = makeClipboard();
  auto keys = makeKeyInjector();
  const std::optional<std::string> saved = clipboard->readText();
  ASSERT_EQ(saved, previous);
  ASSERT_EQ(clipboard->writeText(dictated), std::nullopt);
  keys->pasteChord(PasteKeys::CtrlV);
  std::this_thread::sleep_for(180ms);
  ASSERT_EQ(clipboard->writeText(*saved), std::nullopt);

  const std::optional<Json> pasted = target.next("paste");
  ASSERT_TRUE(pasted) << "the window saw no Ctrl+V";
  EXPECT_EQ((*pasted)["paste"], dictated);
  EXPECT_EQ(textForAnotherProgram(), previous);

  // A keycode bound for the paste goes back to what it was, without the injector being destroyed.
  const auto deadline = Clock::now() + kPatience;
  while (keymapOf(d_) != keymapBefore && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  const std::vector<KeySym> keymapAfter = keymapOf(d_);
  ASSERT_EQ(keymapAfter.size(), keymapBefore.size());
  for (std::size_t i = 0; i < keymapAfter.size(); ++i)
    EXPECT_EQ(keymapAfter[i], keymapBefore[i]) << "keysym entry " << i << " was left changed";
}

// The other chords and typing, under the same layouts: the keys the window reads are the ones meant.
TEST_P(PasteIn, ChordsAndTypedTextArriveAsMeant) {
  const std::vector<KeySym> keymapBefore = keymapOf(d_);
  Child target(kXtarget, {});
  ASSERT_TRUE(target.next("ready"));
  EXPECT_EQ(focusedWindow().instance, "xtarget");
  EXPECT_EQ(focusedWindow().windowClass, "XTarget");

  auto clipboard = makeClipboard();
  auto keys = makeKeyInjector();
  EXPECT_EQ(keys->layoutHasV(), std::string(GetParam().name) != "ru_alone");
  ASSERT_EQ(clipboard->writeText("через Shift+Insert"), std::nullopt);
  keys->pasteChord(PasteKeys::ShiftInsert);
  const std::optional<Json> pasted = target.next("paste");
  ASSERT_TRUE(pasted) << "the window saw no Shift+Insert";
  EXPECT_EQ((*pasted)["paste"], "через Shift+Insert");

  keys->pasteChord(PasteKeys::CtrlShiftV);
  std::optional<Json> press;
  while ((press = target.next("key")) &&
         !((*press)["down"] == true && (*press)["state"].get<int>() & ShiftMask)) {
  }
  ASSERT_TRUE(press) << "no shifted key arrived";
  const unsigned state = (*press)["state"].get<unsigned>();
  EXPECT_EQ(state & (ControlMask | ShiftMask), unsigned(ControlMask | ShiftMask));
  EXPECT_TRUE(keyTypesVInSomeGroup(d_, (*press)["keycode"].get<unsigned>())) << (*press).dump();

  const std::string text = "Привет, мир! Hello, World. Ёж;\n";
  ASSERT_TRUE(keys->typeText(text));
  std::vector<std::string> typed;
  while (typed.size() < 30) {
    const std::optional<Json> key = target.next("key");
    ASSERT_TRUE(key) << "typed so far: " << testing::PrintToString(typed);
    const std::string name = (*key)["key"].is_string() ? (*key)["key"].get<std::string>() : "";
    if ((*key)["down"] == true && name != "Shift_L") typed.push_back(name);
  }
  const std::vector<std::string> expected{"Cyrillic_PE",
                                          "Cyrillic_er",
                                          "Cyrillic_i",
                                          "Cyrillic_ve",
                                          "Cyrillic_ie",
                                          "Cyrillic_te",
                                          "comma",
                                          "space",
                                          "Cyrillic_em",
                                          "Cyrillic_i",
                                          "Cyrillic_er",
                                          "exclam",
                                          "space",
                                          "H",
                                          "e",
                                          "l",
                                          "l",
                                          "o",
                                          "comma",
                                          "space",
                                          "W",
                                          "o",
                                          "r",
                                          "l",
                                          "d",
                                          "period",
                                          "space",
                                          "Cyrillic_IO",
                                          "Cyrillic_zhe",
                                          "semicolon"};
  EXPECT_EQ(typed, expected);
  std::optional<Json> enter;
  while ((enter = target.next("key")) && (*enter)["down"] != true) {
  }
  ASSERT_TRUE(enter);
  EXPECT_EQ((*enter)["key"], "Return");
  // Keys bound for typing go back at once; the one for the chord shortly after.
  const auto deadline = Clock::now() + kPatience;
  while (keymapOf(d_) != keymapBefore && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(keymapOf(d_), keymapBefore) << "keys bound for typing or the chord were left bound";
}

INSTANTIATE_TEST_SUITE_P(Layouts, PasteIn,
                         testing::Values(Layout{"us", {"-layout", "us"}, 0, true},
                                         Layout{"dvorak", {"-layout", "us", "-variant", "dvorak"}, 0, true},
                                         Layout{"us_ru_with_ru_active",
                                                {"-layout", "us,ru", "-option", "grp:alt_shift_toggle"},
                                                1,
                                                false},
                                         Layout{"ru_alone", {"-layout", "ru"}, 0, false}),
                         [](const testing::TestParamInfo<Layout>& info) { return info.param.name; });

// What the user had copied, every format of it, is what other programs get again after the paste.
TEST(X11ClipboardSnapshot, EveryFormatComesBackAsItWas) {
  const std::string small("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::string large;  // past one request, so it travels in INCR pieces both ways
  for (int i = 0; large.size() < 700'000; ++i) large += "rich " + std::to_string(i) + ";";
  const std::string smallFile = writeTempFile(small), largeFile = writeTempFile(large);
  Child owner(kXtarget, {"--set-clipboard", "подпись к картинке", "--also", "image/png=" + smallFile,
                         "--also", "text/html=" + largeFile});
  ASSERT_TRUE(owner.next("owned"));

  auto clipboard = makeClipboard();
  const std::optional<ClipboardSnapshot> saved = clipboard->snapshot(Selection::Clipboard, 32u << 20);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->textOnly);
  std::map<std::string, std::string> formats;
  for (const ClipboardItem& item : saved->items) formats[item.format] = item.data;
  EXPECT_EQ(formats["UTF8_STRING"], "подпись к картинке");
  EXPECT_TRUE(sameText(formats["image/png"], small));
  EXPECT_TRUE(sameText(formats["text/html"], large));

  ASSERT_EQ(clipboard->writeText("диктовка"), std::nullopt);
  ASSERT_TRUE(owner.next("owned"));  // {"owned":false}: the owner let go
  ASSERT_EQ(clipboard->restore(Selection::Clipboard, *saved), std::nullopt);
  EXPECT_EQ(textForAnotherProgram(), "подпись к картинке");
  EXPECT_TRUE(sameText(textOf(readByAnotherProgram("text/html"), "clipboard"), large));
  const std::optional<Json> targets = readByAnotherProgram("TARGETS");
  ASSERT_TRUE(targets);
  const std::vector<std::string> offered = (*targets)["atoms"].get<std::vector<std::string>>();
  for (const char* name : {"UTF8_STRING", "image/png", "text/html"})
    EXPECT_NE(std::find(offered.begin(), offered.end(), name), offered.end()) << name;

  // Past the cap, only the text is kept.
  const std::optional<ClipboardSnapshot> capped = clipboard->snapshot(Selection::Clipboard, 100'000);
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->textOnly);
  ASSERT_EQ(capped->items.size(), 1u);
  EXPECT_EQ(capped->items[0].format, "UTF8_STRING");
  unlink(smallFile.c_str());
  unlink(largeFile.c_str());
}

// Dictated text is marked for clipboard managers to skip; the text left for the user is not. Reading the
// mark is no paste.
TEST(X11ClipboardOffer, HiddenTextCarriesThePasswordManagerHintAndPrimaryGoesBackToNobody) {
  auto clipboard = makeClipboard();
  ASSERT_EQ(clipboard->offerText("секрет диктовки", {.hideFromHistory = true, .alsoPrimary = true}),
            std::nullopt);
  const std::optional<Json> hint = readByAnotherProgram("x-kde-passwordManagerHint");
  ASSERT_TRUE(hint);
  EXPECT_EQ((*hint)["clipboard"], "secret");
  EXPECT_FALSE(clipboard->waitUntilRead(50ms)) << "reading the mark counted as a paste";
  Child primary(kXtarget, {"--read-clipboard", "UTF8_STRING", "--primary"});
  const std::optional<Json> fromPrimary = primary.next("clipboard");
  ASSERT_TRUE(fromPrimary);
  EXPECT_EQ((*fromPrimary)["clipboard"], "секрет диктовки");
  EXPECT_TRUE(clipboard->waitUntilRead(0ms)) << "a read of the primary selection is a paste too";

  ASSERT_EQ(clipboard->restore(Selection::Primary, {}), std::nullopt);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(XGetSelectionOwner(d, XInternAtom(d, "PRIMARY", False)), 0u);
  XCloseDisplay(d);

  ASSERT_EQ(clipboard->offerText("обычный текст", {}), std::nullopt);
  const std::optional<Json> noHint = readByAnotherProgram("x-kde-passwordManagerHint");
  ASSERT_TRUE(noHint);
  EXPECT_TRUE((*noHint)["clipboard"].is_null());
}

// The X server is gone or was never there: the clipboard says so in words, and nothing waits for it.
// Xlib reads DISPLAY when a connection is opened, so this runs in a fresh copy of the test binary whose
// DISPLAY names a server that does not exist.
TEST(NoDisplay, WritingReportsTheDisplayAndNothingHangs) {
  if (std::getenv("VOCADRA_NO_DISPLAY_RUN")) {
    auto clipboard = makeClipboard();
    const std::optional<std::string> error = clipboard->writeText("текст");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("X display"), std::string::npos) << *error;
    EXPECT_NE(error->find(":99999"), std::string::npos) << *error;
    EXPECT_EQ(clipboard->readText(), std::nullopt);
    makeKeyInjector()->pasteChord(PasteKeys::CtrlV);
    return;
  }
  Child copy("/proc/self/exe", {"--gtest_filter=NoDisplay.*"},
             {"DISPLAY=:99999", "VOCADRA_NO_DISPLAY_RUN=1"});
  EXPECT_EQ(copy.finish(), 0) << copy.unread();
}

}  // namespace
}  // namespace vocadra::platform
