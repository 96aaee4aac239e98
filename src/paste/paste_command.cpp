#include "paste/paste_command.h"

#include <memory>
#include <mutex>
#include <string>

#include "paste/paste_rules.h"

namespace vocadra::paste {
namespace {

using platform::ClipboardSnapshot;
using platform::Selection;

const char* keysName(platform::PasteKeys keys) {
  switch (keys) {
    case platform::PasteKeys::CtrlShiftV:
      return "Ctrl+Shift+V";
    case platform::PasteKeys::ShiftInsert:
      return "Shift+Insert";
    default:
      return "Ctrl+V";
  }
}

std::string windowName(const platform::FocusedWindow& w) {
  if (w.instance.empty() && w.windowClass.empty()) return "no known window";
  return w.instance + "/" + w.windowClass;
}

Json delivered(bool yes) {
  return Json{{"delivered", yes}};
}

core::CommandResult paste(const PasteServices& s, const std::string& text, PasteMethod method) {
  const platform::FocusedWindow window = s.focusedWindow ? s.focusedWindow() : platform::FocusedWindow{};
  const bool layoutHasV = method != PasteMethod::Automatic || s.keys.layoutHasV();
  const PastePlan plan = planPaste(method, window, layoutHasV);
  if (plan.type) {
    if (!s.keys.typeText(text)) return core::CommandResult::failure("the text could not be typed");
    s.log("[paste] typed into " + windowName(window));
    return core::CommandResult::success(delivered(true));
  }

  const std::optional<ClipboardSnapshot> saved =
      s.clipboard.snapshot(Selection::Clipboard, kClipboardSaveCap);
  if (saved && saved->textOnly)
    s.log("[paste] the clipboard held " + std::to_string(saved->fullSize >> 20) +
          " MiB; only its text will be put back");
  std::optional<ClipboardSnapshot> savedPrimary;
  if (plan.primaryToo) savedPrimary = s.clipboard.snapshot(Selection::Primary, kClipboardSaveCap);

  if (auto error = s.clipboard.offerText(text, {.hideFromHistory = true, .alsoPrimary = plan.primaryToo}))
    return core::CommandResult::failure(*error);  // nothing typed
  s.keys.pasteChord(plan.keys);
  s.sleep(kPasteRestoreDelay);
  const bool taken = s.clipboard.waitUntilRead(kPasteReadGrace);
  if (plan.primaryToo) s.clipboard.restore(Selection::Primary, savedPrimary.value_or(ClipboardSnapshot{}));
  if (!taken) {
    // The text must not be lost: it stays, now as an ordinary clipboard text the user (and a clipboard
    // manager) can keep, and the caller tells the user to paste it.
    s.clipboard.offerText(text, {});
    s.log(std::string("[paste] nobody took the text after ") + keysName(plan.keys) + " into " +
          windowName(window) + "; it stays on the clipboard");
    return core::CommandResult::success(delivered(false));
  }
  // Without a saved content the dictated text simply stays on the clipboard.
  if (saved) s.clipboard.restore(Selection::Clipboard, *saved);
  if (plan.terminal || !layoutHasV || method != PasteMethod::Automatic)
    s.log(std::string("[paste] ") + keysName(plan.keys) + " into " + windowName(window));
  return core::CommandResult::success(delivered(true));
}

}  // namespace

// The paste runs on a pool thread, not on the thread that called it: when the focused window is one of
// this program's own, its Ctrl+V is handled by the same event loop that called, and an event loop held
// through the pause would only read the clipboard once the old content was back. Calls are serialised, so
// two pastes never interleave their clipboard texts or share the key injector.
void addPasteCommand(core::Dispatcher& d, const PasteServices& s) {
  auto serial = std::make_shared<std::mutex>();
  d.addAsync("paste", [s, serial](const core::Args& args) -> core::AsyncJob {
    std::string text = args.text("text");
    const std::string methodName = args.optionalText("method").value_or("auto");
    const std::optional<PasteMethod> method = parsePasteMethod(methodName);
    if (!method) throw core::ArgumentError("unknown paste method: " + methodName);
    return [s, serial, text = std::move(text), method = *method] {
      if (text.empty()) return core::CommandResult::success(delivered(true));
      std::lock_guard lock(*serial);
      return paste(s, text, method);
    };
  });
}

}  // namespace vocadra::paste
