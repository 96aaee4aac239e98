#include "desktop/command_line.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vocadra::desktop {
namespace {

struct RemoteOption {
  std::string_view name;
  std::string_view target;
  std::vector<std::string_view> actions;
  std::string_view actionList;  // as the usage errors name them
};

const std::array<RemoteOption, 2>& remoteOptions() {
  static const std::array<RemoteOption, 2> options{{
      {"--dictation", "dictation", {"toggle", "start", "stop"}, "toggle, start or stop"},
      {"--call", "call", {"start", "stop"}, "start or stop"},
  }};
  return options;
}

// The option `argument` names, written alone or as "--name=value"; `inlineValue` is set for the latter.
const RemoteOption* remoteOption(std::string_view argument, std::optional<std::string_view>& inlineValue) {
  for (const RemoteOption& option : remoteOptions()) {
    if (argument == option.name) return &option;
    if (argument.size() > option.name.size() && argument.substr(0, option.name.size()) == option.name &&
        argument[option.name.size()] == '=') {
      inlineValue = argument.substr(option.name.size() + 1);
      return &option;
    }
  }
  return nullptr;
}

CommandLine usage(std::string error) {
  CommandLine line;
  line.kind = CommandLine::Kind::Usage;
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  bool help = false;
  const RemoteOption* remote = nullptr;
  std::string action, error, unexpected;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      help = true;
      continue;
    }
    std::optional<std::string_view> value;
    const RemoteOption* option = remoteOption(argument, value);
    if (!option) {
      if (unexpected.empty()) unexpected = argument;
      continue;
    }
    // An option right after it is a missing action, not the action.
    if (!value && i + 1 < arguments.size() && !arguments[i + 1].starts_with('-')) value = arguments[++i];
    if (!error.empty()) continue;
    const std::string name(option->name);
    if (remote) {
      error = "give one of --dictation and --call, once";
    } else if (!value || value->empty()) {
      error = name + " needs an action: " + std::string(option->actionList);
    } else if (std::find(option->actions.begin(), option->actions.end(), *value) == option->actions.end()) {
      error = "unknown action \"" + std::string(*value) + "\" for " + name + ": use " +
              std::string(option->actionList);
    }
    remote = option;
    if (value) action = std::string(*value);
  }

  if (help) {
    CommandLine line;
    line.kind = CommandLine::Kind::Help;
    return line;
  }
  if (!error.empty()) return usage(error);
  if (!remote) return {};
  // The action goes to a program that is already running: anything else would be silently lost.
  if (!unexpected.empty())
    return usage("unexpected \"" + unexpected + "\": " + std::string(remote->name) + " takes nothing else");
  CommandLine line;
  line.kind = CommandLine::Kind::Remote;
  line.target = std::string(remote->target);
  line.action = action;
  return line;
}

std::string helpText() {
  return "Usage: vocadra [vocadra://…]\n"
         "       vocadra --dictation toggle|start|stop\n"
         "       vocadra --call start|stop\n"
         "\n"
         "Without options, starts Vocadra, or brings the running copy forward and hands it the vocadra://\n"
         "links given.\n"
         "\n"
         "  --dictation toggle|start|stop  starts or stops a dictation in the running copy, as the "
         "dictation\n"
         "                                 hotkey does; the text goes to the focused window\n"
         "  --call start|stop              starts or stops recording a call in the running copy\n"
         "  -h, --help                     shows this text\n"
         "\n"
         "--dictation and --call never start Vocadra: without a running copy they end with code 1. They are\n"
         "meant for desktop shortcuts where the hotkey cannot be grabbed (Wayland).\n";
}

}  // namespace vocadra::desktop
