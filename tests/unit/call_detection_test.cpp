#include "desktop/call_detection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/task_pool.h"

namespace vocadra::desktop {
namespace {

using platform::CaptureDevice;
using platform::DeviceUse;
using platform::DeviceUseSnapshot;
using platform::UserNaming;

constexpr auto kMic = CaptureDevice::Microphone;
constexpr auto kCamera = CaptureDevice::Camera;

struct NamingCase {
  const char* what;
  DeviceUse use;
  const char* name;
};

class ProgramNames : public testing::TestWithParam<NamingCase> {};

TEST_P(ProgramNames, AreTakenFromWhatTheSystemCalledThem) {
  EXPECT_EQ(programNameOf(GetParam().use), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    EveryForm, ProgramNames,
    testing::Values(
        NamingCase{"desktop path, lower-case extension",
                   {kMic, UserNaming::ExecutablePath, "C:#Program Files#Zoom#bin#Zoom.exe"},
                   "Zoom"},
        NamingCase{"desktop path, upper-case extension",
                   {kMic, UserNaming::ExecutablePath, "C:#Tools#REC.EXE"},
                   "REC"},
        NamingCase{"desktop path, mixed-case extension is kept",
                   {kMic, UserNaming::ExecutablePath, "C:#Tools#rec.Exe"},
                   "rec.Exe"},
        NamingCase{
            "desktop path without folders", {kMic, UserNaming::ExecutablePath, "audacity.exe"}, "audacity"},
        NamingCase{"packaged name up to the first underscore",
                   {kMic, UserNaming::PackageFamily, "MicrosoftTeams_8wekyb3d8bbwe"},
                   "MicrosoftTeams"},
        NamingCase{
            "packaged name without an underscore", {kMic, UserNaming::PackageFamily, "Recorder"}, "Recorder"},
        NamingCase{"a live program as it is", {kMic, UserNaming::Program, "parecord"}, "parecord"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

struct DetectionCase {
  const char* what;
  DeviceUseSnapshot snapshot;
  CallAnswer expected;
};

class CallDetection : public testing::TestWithParam<DetectionCase> {};

TEST_P(CallDetection, ReportsTheFirstUseThatCounts) {
  const CallAnswer answer = detectCall(GetParam().snapshot);
  EXPECT_EQ(answer.active, GetParam().expected.active);
  EXPECT_EQ(answer.app, GetParam().expected.app);
}

INSTANTIATE_TEST_SUITE_P(
    TheSharedRules, CallDetection,
    testing::Values(
        DetectionCase{"nothing in use", {}, {false, ""}},
        DetectionCase{
            "any program on the microphone", {{{kMic, UserNaming::Program, "obs"}}, {}}, {true, "obs"}},
        DetectionCase{"never the program itself, in any letter case",
                      {{{kMic, UserNaming::Program, "Vocadra"},
                        {kMic, UserNaming::ExecutablePath, "C:#Users#a#AppData#Local#Vocadra#vocadra.exe"},
                        {kMic, UserNaming::PackageFamily, "VocadraApp_123"}},
                       {}},
                      {false, ""}},
        DetectionCase{
            "a camera only for known call programs and browsers",
            {{{kCamera, UserNaming::Program, "cheese"}, {kCamera, UserNaming::Program, "Firefox-bin"}}, {}},
            {true, "Firefox-bin"}},
        DetectionCase{"an unknown program on the camera alone is no call",
                      {{{kCamera, UserNaming::Program, "cheese"}}, {}},
                      {false, ""}},
        DetectionCase{"microphones before cameras, whatever the listing order",
                      {{{kCamera, UserNaming::Program, "zoom"}, {kMic, UserNaming::Program, "recorder"}}, {}},
                      {true, "recorder"}},
        DetectionCase{"a remembered desktop program counts only while it runs",
                      {{{kMic, UserNaming::ExecutablePath, "C:#Old#Gone.exe"},
                        {kMic, UserNaming::ExecutablePath, "C:#Apps#Skype.EXE"}},
                       {"explorer.exe", "skype.exe"}},
                      {true, "Skype"}},
        DetectionCase{"with no process list the remembered program counts",
                      {{{kMic, UserNaming::ExecutablePath, "C:#Old#Gone.exe"}}, {}},
                      {true, "Gone"}},
        DetectionCase{"the process check leaves packaged and live programs alone",
                      {{{kMic, UserNaming::PackageFamily, "Telegram_abc"}}, {"explorer.exe"}},
                      {true, "Telegram"}},
        DetectionCase{"process names compare without letter case",
                      {{{kMic, UserNaming::ExecutablePath, "C:#Apps#discord.exe"}}, {"Discord.EXE"}},
                      {true, "discord"}},
        DetectionCase{"an empty name is skipped",
                      {{{kMic, UserNaming::Program, ""}, {kMic, UserNaming::Program, "arecord"}}, {}},
                      {true, "arecord"}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

class FixedReader final : public platform::DeviceUseReader {
 public:
  explicit FixedReader(DeviceUseSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
  DeviceUseSnapshot read() override { return snapshot_; }

 private:
  DeviceUseSnapshot snapshot_;
};

Json callCommand(const DeviceUseSnapshot& snapshot) {
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  addCallDetectionCommand(dispatcher, std::make_shared<FixedReader>(snapshot));
  std::mutex m;
  std::condition_variable cv;
  std::optional<core::CommandResult> result;
  dispatcher.call("detect_call", Json::object(), [&](core::CommandResult r) {
    std::lock_guard lock(m);
    result = std::move(r);
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return result.has_value(); });
  EXPECT_TRUE(result->ok);
  return result->value;
}

TEST(DetectCallCommand, AnswersActiveWithTheNameOrInactiveWithNull) {
  EXPECT_EQ(callCommand({{{kMic, UserNaming::Program, "zoom"}}, {}}),
            Json({{"active", true}, {"app", "zoom"}}));
  EXPECT_EQ(callCommand({}), Json({{"active", false}, {"app", nullptr}}));
}

}  // namespace
}  // namespace vocadra::desktop
