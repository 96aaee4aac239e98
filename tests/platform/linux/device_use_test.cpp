// Who records from a microphone, as the call detection sees it on the private PulseAudio of the test session
// (virtual_mic is a real source; speakers.monitor is the monitor of the default sink). The recording programs
// are copies of pacat under the names the test wants their process binaries to have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/call_detection.h"
#include "platform/device_use.h"
#include "platform/linux/device_use_linux.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;

// A copy of pacat recording from one source into nothing, until the test ends.
class Recorder {
 public:
  Recorder(const std::filesystem::path& folder, const std::string& name, const std::string& source)
      : program_(copyOfPacat(folder, name)),
        process_({program_.string(), "--record", "--raw", "--device=" + source, "/dev/null"}) {}

 private:
  static std::filesystem::path copyOfPacat(const std::filesystem::path& folder, const std::string& name) {
    const auto path = folder / name;
    std::filesystem::copy_file("/usr/bin/pacat", path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  std::filesystem::path program_;
  test::Process process_;
};

std::vector<std::string> microphoneUsers(DeviceUseReader& reader) {
  std::vector<std::string> names;
  for (const auto& use : reader.read().uses)
    if (use.device == CaptureDevice::Microphone) names.push_back(use.name);
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Waits until a program shows among the microphone's users; what the reader says then.
std::vector<std::string> waitForUser(DeviceUseReader& reader, const std::string& name) {
  std::vector<std::string> names;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    names = microphoneUsers(reader);
    if (contains(names, name)) break;
  }
  return names;
}

TEST(DeviceUse, ARecordingOfTheMicrophoneIsFoundByItsBinaryButNotOneOfAMonitorOrOurOwn) {
  testing::TempFolder folder;
  auto reader = makeDeviceUseReader();
  ASSERT_TRUE(microphoneUsers(*reader).empty()) << "the session starts with nobody recording";

  // Started first, so they are listed by the time the conferencing program is.
  Recorder monitorRecorder(folder.path(), "screencaster", "speakers.monitor");
  Recorder ownRecorder(folder.path(), "vocadra", "virtual_mic");
  waitForUser(*reader, "vocadra");
  Recorder call(folder.path(), "zoom", "virtual_mic");
  const auto names = waitForUser(*reader, "zoom");

  EXPECT_TRUE(contains(names, "zoom"));
  EXPECT_FALSE(contains(names, "screencaster")) << "a monitor is what the computer plays, not a microphone";
  EXPECT_EQ(desktop::detectCall(reader->read()).app, "zoom") << "the program itself is never the call";
}

TEST(DeviceUse, OnlyOurOwnRecordingIsNoCall) {
  testing::TempFolder folder;
  auto reader = makeDeviceUseReader();
  Recorder ownRecorder(folder.path(), "vocadra", "virtual_mic");
  ASSERT_TRUE(contains(waitForUser(*reader, "vocadra"), "vocadra"));
  const auto answer = desktop::detectCall(reader->read());
  EXPECT_FALSE(answer.active) << answer.app;
}

TEST(DeviceUse, NoSoundServerMeansNoUsersAndNoFailure) {
  const char* before = getenv("PULSE_SERVER");
  const std::string server = before ? before : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  auto reader = makeDeviceUseReader();
  EXPECT_TRUE(microphoneUsers(*reader).empty());
  if (before)
    setenv("PULSE_SERVER", server.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

// A program holding a camera node open until it is stopped: a copy of sleep under the name the test wants,
// started by a shell that opened the node as descriptor 3.
class CameraHolder {
 public:
  CameraHolder(const std::filesystem::path& folder, const std::string& name,
               const std::filesystem::path& node)
      : process_(
            {"/bin/sh", "-c", "exec 3<\"$0\"; exec \"$1\" 600", node.string(), copyOfSleep(folder, name)}) {}

 private:
  static std::string copyOfSleep(const std::filesystem::path& folder, const std::string& name) {
    const auto path = folder / name;
    if (!std::filesystem::exists(path)) std::filesystem::copy_file("/usr/bin/sleep", path);
    return path.string();
  }
  test::Process process_;
};

std::vector<std::string> cameraUsers(DeviceUseReader& reader) {
  std::vector<std::string> names;
  for (const auto& use : reader.read().uses)
    if (use.device == CaptureDevice::Camera) names.push_back(use.name);
  return names;
}

// Reads until the camera's users are `expected` (10 s at most); the last answer.
std::vector<std::string> waitForCameraUsers(DeviceUseReader& reader,
                                            const std::vector<std::string>& expected) {
  std::vector<std::string> names;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    names = cameraUsers(reader);
    if (names == expected) break;
  }
  return names;
}

// The reader only walks the processes again after it heard a camera node opened or closed (or the nodes
// changed): each step here must be seen, so a stale answer fails it.
TEST(DeviceUse, ACameraHolderIsFoundWhenItOpensAndGoneWhenItEnds) {
  testing::TempFolder folder;
  const auto devices = folder.path() / "dev";
  std::filesystem::create_directories(devices);
  { std::ofstream(devices / "video0") << ""; }
  { std::ofstream(devices / "audio0") << ""; }
  auto reader = makeDeviceUseReader(devices);
  EXPECT_TRUE(cameraUsers(*reader).empty());
  EXPECT_TRUE(cameraUsers(*reader).empty()) << "the second read, from what the first one found";
  {
    CameraHolder holder(folder.path(), "webcamapp", devices / "video0");
    EXPECT_EQ(waitForCameraUsers(*reader, {"webcamapp"}), std::vector<std::string>{"webcamapp"});
    EXPECT_EQ(cameraUsers(*reader), std::vector<std::string>{"webcamapp"}) << "kept while nothing changes";
  }
  EXPECT_TRUE(waitForCameraUsers(*reader, {}).empty()) << "its end closes the node";

  // A camera plugged in later is watched too, and one that is not a camera node is never looked for.
  { std::ofstream(devices / "video1") << ""; }
  EXPECT_TRUE(cameraUsers(*reader).empty());
  CameraHolder other(folder.path(), "otherapp", devices / "audio0");
  CameraHolder late(folder.path(), "lateapp", devices / "video1");
  EXPECT_EQ(waitForCameraUsers(*reader, {"lateapp"}), std::vector<std::string>{"lateapp"});
}

}  // namespace
}  // namespace vocadra::platform
