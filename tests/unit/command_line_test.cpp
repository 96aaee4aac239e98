#include <gtest/gtest.h>

#include "desktop/command_line.h"

namespace vocadra::desktop {
namespace {

using Kind = CommandLine::Kind;

CommandLine parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/usr/bin/vocadra");
  return parseCommandLine(arguments);
}

TEST(CommandLine, RemoteActionsAreReadInBothSpellings) {
  struct Case {
    std::vector<std::string> arguments;
    std::string target, action;
  };
  const Case cases[] = {
      {{"--dictation", "toggle"}, "dictation", "toggle"},
      {{"--dictation", "start"}, "dictation", "start"},
      {{"--dictation=stop"}, "dictation", "stop"},
      {{"--call", "start"}, "call", "start"},
      {{"--call=stop"}, "call", "stop"},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.kind, Kind::Remote) << c.arguments[0] << ": " << line.error;
    EXPECT_EQ(line.target, c.target) << c.arguments[0];
    EXPECT_EQ(line.action, c.action) << c.arguments[0];
  }
}

TEST(CommandLine, AWrongRemoteCommandLineIsAUsageErrorThatSaysWhy) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"--dictation"}, "--dictation needs an action: toggle, start or stop"},
      {{"--dictation="}, "--dictation needs an action: toggle, start or stop"},
      {{"--call"}, "--call needs an action: start or stop"},
      // An option after it is not taken for the action.
      {{"--dictation", "--call", "start"}, "--dictation needs an action: toggle, start or stop"},
      {{"--dictation", "Toggle"}, "unknown action \"Toggle\" for --dictation: use toggle, start or stop"},
      {{"--call", "toggle"}, "unknown action \"toggle\" for --call: use start or stop"},
      {{"--dictation", "start", "--call", "start"}, "give one of --dictation and --call, once"},
      {{"--dictation", "start", "--dictation", "stop"}, "give one of --dictation and --call, once"},
      // Nothing may be dropped on the way to the running copy: not a link, not an unknown option.
      {{"--dictation", "toggle", "vocadra://auth"},
       "unexpected \"vocadra://auth\": --dictation takes nothing else"},
      {{"--verbose", "--call", "stop"}, "unexpected \"--verbose\": --call takes nothing else"},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.kind, Kind::Usage) << c.error;
    EXPECT_EQ(line.error, c.error);
  }
}

TEST(CommandLine, APlainStartKeepsOptionsItDoesNotKnowForQtAndTheWebEngine) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"vocadra://auth?state=x"}, {"-platform", "xcb"}, {"--no-sandbox"}, {"--dictation-toggle"}}) {
    const CommandLine line = parse(arguments);
    EXPECT_EQ(line.kind, Kind::Run) << (arguments.empty() ? "" : arguments[0]);
    EXPECT_TRUE(line.target.empty());
  }
}

TEST(CommandLine, HelpIsAskedForWithEitherSpellingAndNamesTheRemoteOptions) {
  EXPECT_EQ(parse({"--help"}).kind, Kind::Help);
  EXPECT_EQ(parse({"-h"}).kind, Kind::Help);
  EXPECT_EQ(parse({"--dictation", "--help"}).kind, Kind::Help);
  for (const char* option : {"--dictation toggle|start|stop", "--call start|stop"})
    EXPECT_NE(helpText().find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace vocadra::desktop
