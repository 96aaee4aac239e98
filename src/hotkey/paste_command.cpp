#include "hotkey/paste_command.h"

namespace vocadra::hotkey {

void addPasteCommand(core::Dispatcher& d, const PasteServices& s) {
  d.addSync("paste", [s](const core::Args& args) {
    const std::string text = args.text("text");
    if (text.empty()) return core::CommandResult::success();

    const std::optional<std::string> saved = s.clipboard.readText();
    if (auto error = s.clipboard.writeText(text))
      return core::CommandResult::failure(*error);  // nothing typed
    s.keys.pasteChord();
    s.sleep(kPasteRestoreDelay);
    // Without a saved text the dictated text simply stays on the clipboard.
    if (saved) s.clipboard.writeText(*saved);
    return core::CommandResult::success();
  });
}

}  // namespace vocadra::hotkey
