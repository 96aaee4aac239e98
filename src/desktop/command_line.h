#pragma once

#include <string>
#include <vector>

namespace vocadra::desktop {

// What a start of the program was asked to do. Besides a plain start, `--dictation toggle|start|stop` and
// `--call start|stop` hand one action to the running copy (from a desktop shortcut, where no global key
// can be grabbed) and never start the program themselves.
struct CommandLine {
  enum class Kind {
    Run,     // start, or hand deep links to the running copy; other options are Qt's and the web engine's
    Remote,  // hand `target` and `action` to the running copy
    Help,    // print helpText() and end
    Usage,   // `error` says what is wrong, in one line
  };
  Kind kind = Kind::Run;
  std::string target;  // Remote: "dictation" or "call"
  std::string action;  // Remote: "toggle", "start" or "stop"
  std::string error;   // Usage
};

// `arguments` is the raw command line, the program path first.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string helpText();

}  // namespace vocadra::desktop
