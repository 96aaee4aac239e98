// The Wayland half of the Linux platform. The keymap cases need no compositor: the keymaps the virtual
// keyboard uploads are compiled with xkbcommon, as the compositor compiles them. The clipboard cases run
// inside a headless sway (`./dev test platform` runs them through tests/session/run-in-sway), with
// wl-clipboard's wl-copy and wl-paste as the other programs, and so does the focused window's case;
// elsewhere they are skipped.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paste/paste_rules.h"
#include "platform/linux/session.h"
#include "platform/linux/wayland_keymap.h"
#include "support/child_process.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  int status;
  std::string output;
};

Outcome run(const std::string& command) {
  Outcome out{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    out.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// wl-copy serves what it copied from a process of its own; the selection is taken once this returns.
void copyElsewhere(const std::string& arguments) {
  ASSERT_EQ(run("wl-copy " + arguments).status, 0);
}

TEST(WaylandKeymap, EveryKeyTypesItsKeysymOnBothLevelsAndTheModifierKeysHoldTheirModifiers) {
  const std::vector<std::uint32_t> keysyms = {
      XKB_KEY_Control_L,       XKB_KEY_Shift_L,         XKB_KEY_v,
      keysymOfCharacter(U'ж'), keysymOfCharacter(U'…'), keysymOfCharacter(U'\n'),
      keysymOfCharacter(U'Ё')};
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     &xkb_context_unref);
  const std::string text = keymapFor(keysyms);
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      &xkb_keymap_unref);
  ASSERT_NE(keymap, nullptr) << text;
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    const xkb_keycode_t code = evdevCodeOf(i) + 8;
    for (const xkb_level_index_t level : {0u, 1u}) {
      const xkb_keysym_t* syms = nullptr;
      ASSERT_EQ(xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, level, &syms), 1) << i;
      EXPECT_EQ(syms[0], keysyms[i]) << "key " << i << " level " << level;
    }
  }
  EXPECT_EQ(keysyms[5], XKB_KEY_Return);
  // The injector sends modifier masks by these indices.
  EXPECT_EQ(xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT), 0u);
  EXPECT_EQ(xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL), 2u);
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), &xkb_state_unref);
  for (const auto& [index, modifier] : {std::pair{0, XKB_MOD_NAME_CTRL}, std::pair{1, XKB_MOD_NAME_SHIFT}}) {
    xkb_state_update_key(state.get(), evdevCodeOf(index) + 8, XKB_KEY_DOWN);
    EXPECT_EQ(xkb_state_mod_name_is_active(state.get(), modifier, XKB_STATE_MODS_DEPRESSED), 1) << modifier;
    xkb_state_update_key(state.get(), evdevCodeOf(index) + 8, XKB_KEY_UP);
  }
}

class WaylandClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland compositor (run inside run-in-sway)";
    clipboard_ = makeDataControlClipboard();
  }
  std::unique_ptr<Clipboard> clipboard_;
};

TEST_F(WaylandClipboard, AnOfferedTextIsReadByAnotherProgramAndTheReadIsNoticed) {
  ASSERT_EQ(clipboard_->offerText("Диктовка, ёж.", {.hideFromHistory = true}), std::nullopt);
  EXPECT_FALSE(clipboard_->waitUntilRead(100ms)) << "nobody has read it yet";
  const Outcome types = run("wl-paste --list-types");
  EXPECT_NE(types.output.find("x-kde-passwordManagerHint"), std::string::npos) << types.output;
  EXPECT_FALSE(clipboard_->waitUntilRead(100ms)) << "listing the types is no read of the text";
  EXPECT_EQ(run("wl-paste --no-newline --type x-kde-passwordManagerHint").output, "secret");
  EXPECT_FALSE(clipboard_->waitUntilRead(100ms)) << "the hint is no read of the text";

  const Outcome pasted = run("wl-paste --no-newline");
  EXPECT_EQ(pasted.output, "Диктовка, ёж.");
  EXPECT_TRUE(clipboard_->waitUntilRead(1s));
  EXPECT_EQ(clipboard_->readText(), "Диктовка, ёж.");  // our own, answered without a round trip
}

TEST_F(WaylandClipboard, WhatAnotherProgramHeldComesBackAfterAPasteEveryTypeAsItWas) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const std::string file = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/clipboard-bytes";
  std::ofstream(file, std::ios::binary) << bytes;
  copyElsewhere("--type application/x-vocadra-test < " + file);
  const auto saved = clipboard_->snapshot(Selection::Clipboard, 1 << 20);
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->items.size(), 1u);
  EXPECT_EQ(saved->items[0].format, "application/x-vocadra-test");
  EXPECT_EQ(saved->items[0].data, bytes);

  ASSERT_EQ(clipboard_->offerText("вставка", {}), std::nullopt);
  EXPECT_EQ(run("wl-paste --no-newline").output, "вставка");
  ASSERT_EQ(clipboard_->restore(Selection::Clipboard, *saved), std::nullopt);
  // wl-copy has left (its selection was taken): what comes back is served from here.
  EXPECT_EQ(run("wl-paste --no-newline --type application/x-vocadra-test").output, bytes);

  copyElsewhere("'старый текст'");
  EXPECT_EQ(clipboard_->readText(), "старый текст");
  const auto text = clipboard_->snapshot(Selection::Clipboard, 1 << 20);
  ASSERT_TRUE(text.has_value());
  ASSERT_EQ(clipboard_->offerText("вставка", {}), std::nullopt);
  ASSERT_EQ(clipboard_->restore(Selection::Clipboard, *text), std::nullopt);
  EXPECT_EQ(run("wl-paste --no-newline").output, "старый текст");
  EXPECT_FALSE(clipboard_->waitUntilRead(100ms)) << "the put-back text is no offer of a paste";
}

TEST_F(WaylandClipboard, AboveTheCapOnlyTheTextComesBackAndAnEmptySnapshotLeavesTheClipboardEmpty) {
  // An image and a text cannot both be copied by wl-copy; an offer of our own with both stands in.
  ClipboardSnapshot both{{{"text/plain;charset=utf-8", "подпись"}, {"image/png", std::string(4096, 'x')}}};
  ASSERT_EQ(clipboard_->restore(Selection::Clipboard, both), std::nullopt);
  const auto small = clipboard_->snapshot(Selection::Clipboard, 1024);
  ASSERT_TRUE(small.has_value());
  EXPECT_TRUE(small->textOnly);
  ASSERT_EQ(clipboard_->restore(Selection::Clipboard, *small), std::nullopt);
  EXPECT_EQ(run("wl-paste --no-newline --type text/plain").output, "подпись");
  EXPECT_EQ(run("wl-paste --list-types").output.find("image/png"), std::string::npos);

  ASSERT_EQ(clipboard_->restore(Selection::Clipboard, ClipboardSnapshot{}), std::nullopt);
  EXPECT_NE(run("wl-paste 2>/dev/null").status, 0) << "nothing is on the clipboard";
  EXPECT_EQ(clipboard_->snapshot(Selection::Clipboard, 1024), std::nullopt);
}

TEST_F(WaylandClipboard, ThePrimarySelectionIsOfferedToo) {
  ASSERT_EQ(clipboard_->offerText("выделение", {.alsoPrimary = true}), std::nullopt);
  EXPECT_EQ(run("wl-paste --primary --no-newline").output, "выделение");
  EXPECT_TRUE(clipboard_->waitUntilRead(1s));
}

// A GTK window that calls itself "foot" stands in for the terminal: its application id is what the
// compositor tells.
TEST(WaylandSession, TheFocusedWindowIsTheCompositorsActivatedToplevelAndATerminalGetsItsChord) {
  if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland compositor (run inside run-in-sway)";
  EXPECT_EQ(focusedWindow().instance, "") << "no window yet";
  {
    test::Process terminal(
        {"/usr/bin/env", "GDK_BACKEND=wayland", "NO_AT_BRIDGE=1", "/usr/bin/python3", "-c",
         "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import GLib, Gtk\n"
         "GLib.set_prgname('foot')\nw = Gtk.Window(title='terminal')\nw.show_all()\n"
         "print('shown', flush=True)\nGtk.main()\n"});
    ASSERT_TRUE(terminal.waitForLine("shown", 10s));
    FocusedWindow window;
    for (int i = 0; i < 50 && window.instance.empty(); ++i) {
      std::this_thread::sleep_for(100ms);
      window = focusedWindow();
    }
    EXPECT_EQ(window.instance, "foot");
    EXPECT_EQ(paste::planPaste(paste::PasteMethod::Automatic, window).keys, PasteKeys::CtrlShiftV);
  }
  FocusedWindow gone = focusedWindow();
  for (int i = 0; i < 50 && !gone.instance.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    gone = focusedWindow();
  }
  EXPECT_EQ(gone.instance, "") << "the window closed";
}

}  // namespace
}  // namespace vocadra::platform
