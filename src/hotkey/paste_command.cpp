#include "hotkey/paste_command.h"

#include <memory>
#include <mutex>
#include <string>

namespace vocadra::hotkey {

// The paste runs on a pool thread, not on the thread that called it: when the focused window is one of
// this program's own, its Ctrl+V is handled by the same event loop that called, and an event loop held
// through the pause would only read the clipboard once the old text was back. Calls are serialised, so
// two pastes never interleave their clipboard texts or share the key injector.
void addPasteCommand(core::Dispatcher& d, const PasteServices& s) {
  auto serial = std::make_shared<std::mutex>();
  d.addAsync("paste", [s, serial](const core::Args& args) -> core::AsyncJob {
    std::string text = args.text("text");
    return [s, serial, text = std::move(text)] {
      if (text.empty()) return core::CommandResult::success();
      std::lock_guard lock(*serial);

      const std::optional<std::string> saved = s.clipboard.readText();
      if (auto error = s.clipboard.writeText(text))
        return core::CommandResult::failure(*error);  // nothing typed
      s.keys.pasteChord();
      s.sleep(kPasteRestoreDelay);
      s.clipboard.waitUntilRead(kPasteReadGrace);
      // Without a saved text the dictated text simply stays on the clipboard.
      if (saved) s.clipboard.writeText(*saved);
      return core::CommandResult::success();
    };
  });
}

}  // namespace vocadra::hotkey
