#include "desktop/call_detection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace vocadra::desktop {
namespace {

constexpr std::string_view kOwnName = "vocadra";

// Conferencing programs and browsers: only these count when they use the camera.
constexpr std::array<std::string_view, 23> kKnownCallPrograms = {
    "zoom",   "teams",      "msteams",     "skype",     "webex",       "cisco",   "discord",  "slack",
    "meet",   "googlemeet", "gotomeeting", "bluejeans", "ringcentral", "whereby", "telegram", "whatsapp",
    "chrome", "msedge",     "firefox",     "brave",     "opera",       "yandex",  "vivaldi"};

std::string lowerCased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool counts(const platform::DeviceUse& use, const std::string& lowerName,
            const std::set<std::string>& running) {
  if (lowerName.empty() || contains(lowerName, kOwnName)) return false;
  if (use.device == platform::CaptureDevice::Camera &&
      std::none_of(kKnownCallPrograms.begin(), kKnownCallPrograms.end(),
                   [&](std::string_view word) { return contains(lowerName, word); }))
    return false;
  if (use.naming == platform::UserNaming::ExecutablePath && !running.empty() &&
      !running.contains(lowerName + ".exe"))
    return false;
  return true;
}

}  // namespace

std::string programNameOf(const platform::DeviceUse& use) {
  switch (use.naming) {
    case platform::UserNaming::PackageFamily:
      return use.name.substr(0, use.name.find('_'));
    case platform::UserNaming::ExecutablePath: {
      std::string path = use.name;
      std::replace(path.begin(), path.end(), '#', '\\');
      const auto slash = path.rfind('\\');
      std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
      if (file.ends_with(".exe") || file.ends_with(".EXE")) file.resize(file.size() - 4);
      return file;
    }
    case platform::UserNaming::Program:
      break;
  }
  return use.name;
}

CallAnswer detectCall(const platform::DeviceUseSnapshot& snapshot) {
  std::set<std::string> running;
  for (const auto& name : snapshot.runningProcesses) running.insert(lowerCased(name));
  for (auto device : {platform::CaptureDevice::Microphone, platform::CaptureDevice::Camera}) {
    for (const auto& use : snapshot.uses) {
      if (use.device != device) continue;
      std::string name = programNameOf(use);
      if (counts(use, lowerCased(name), running)) return {true, std::move(name)};
    }
  }
  return {};
}

void addCallDetectionCommand(core::Dispatcher& dispatcher,
                             std::shared_ptr<platform::DeviceUseReader> reader) {
  dispatcher.addAsync("detect_call", [reader = std::move(reader)](const core::Args&) -> core::AsyncJob {
    return [reader] {
      const CallAnswer answer = detectCall(reader->read());
      return core::CommandResult::success(
          {{"active", answer.active}, {"app", answer.active ? Json(answer.app) : Json(nullptr)}});
    };
  });
}

}  // namespace vocadra::desktop
