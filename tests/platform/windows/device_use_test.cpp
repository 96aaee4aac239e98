// Who uses a microphone or a camera, read from consent-store trees the tests write into Wine's registry
// (under a test key, and once under the system's own path), with running-process lists the tests choose.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "desktop/call_detection.h"
#include "platform/windows/consent_store.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

constexpr const wchar_t* kTestRoot = L"Software\\VocadraTest\\ConsentStore";

// One LastUsedTimeStop value at a key below a consent-store root.
struct StopTime {
  std::wstring key;
  DWORD type = REG_QWORD;
  std::vector<BYTE> data = std::vector<BYTE>(8, 0);
};

StopTime inUse(std::wstring key) {
  return {std::move(key)};
}

StopTime stoppedAt(std::wstring key, ULONGLONG time) {
  std::vector<BYTE> data(8);
  std::memcpy(data.data(), &time, 8);
  return {std::move(key), REG_QWORD, data};
}

void writeTree(const std::wstring& root, const std::vector<StopTime>& tree) {
  for (const auto& [key, type, data] : tree) {
    const std::wstring path = root + L"\\" + key;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"LastUsedTimeStop", type, data.data(),
                              static_cast<DWORD>(data.size())),
              ERROR_SUCCESS)
        << windows::utf8FromWide(path);
  }
}

class WindowsDeviceUse : public testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() { RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot); }

  static windows::ConsentStoreReader reader(std::vector<std::string> processes) {
    return windows::ConsentStoreReader(kTestRoot, [processes] { return processes; });
  }
};

TEST_F(WindowsDeviceUse, TheCallIsFoundByTheSharedRulesFromWhatTheStoreHolds) {
  const std::wstring mic = L"microphone\\";
  const std::wstring micDesktop = L"microphone\\NonPackaged\\";
  const std::wstring zoom = L"C:#Program Files#Zoom#bin#Zoom.exe";
  const struct {
    const char* what;
    std::vector<StopTime> tree;
    std::vector<std::string> processes;
    std::optional<std::string> app;
  } cases[] = {
      {"nothing in the store", {}, {"zoom.exe"}, std::nullopt},
      {"a packaged program, by its family name up to the first _",
       {inUse(mic + L"Microsoft.SkypeApp_kzf8qxf38zg5c")},
       {},
       "Microsoft.SkypeApp"},
      {"a desktop program, by its file name in the key's letter case, while it runs",
       {inUse(micDesktop + zoom)},
       {"explorer.exe", "Zoom.exe"},
       "Zoom"},
      {"a desktop program with a non-ASCII path",
       {inUse(micDesktop + L"C:#Users#Иван#Программы#Телемост.EXE")},
       {"Телемост.exe"},
       "Телемост"},
      {"the program itself is never the call",
       {inUse(micDesktop + L"C:#Users#u#AppData#Local#Vocadra#Vocadra.exe")},
       {"Vocadra.exe"},
       std::nullopt},
      {"an unknown program on the camera alone is no call",
       {inUse(L"webcam\\NonPackaged\\C:#Tools#recorder.exe")},
       {"recorder.exe"},
       std::nullopt},
      {"a conferencing program on the camera is",
       {inUse(L"webcam\\NonPackaged\\" + zoom)},
       {"Zoom.exe"},
       "Zoom"},
      {"a program that stopped using the microphone",
       {stoppedAt(micDesktop + zoom, 133500000000000000ULL)},
       {"Zoom.exe"},
       std::nullopt},
      {"a remembered desktop program that no longer runs",
       {inUse(micDesktop + L"C:#Apps#Slack.exe")},
       {"explorer.exe"},
       std::nullopt},
      {"the same with no process list to check against",
       {inUse(micDesktop + L"C:#Apps#Slack.exe")},
       {},
       "Slack"},
      {"a use deeper below a packaged program's key",
       {stoppedAt(mic + L"Contoso.Recorder_8wekyb3d8bbwe", 133500000000000000ULL),
        inUse(mic + L"Contoso.Recorder_8wekyb3d8bbwe\\Sessions\\Current")},
       {},
       "Contoso.Recorder"},
      {"the microphone before the camera",
       {inUse(L"webcam\\Zoom.Meetings_abc"), inUse(micDesktop + L"C:#Apps#Slack.exe")},
       {"Slack.exe"},
       "Slack"},
  };
  for (const auto& [what, tree, processes, app] : cases) {
    SCOPED_TRACE(what);
    clear();
    writeTree(kTestRoot, tree);
    const auto answer = desktop::detectCall(reader(processes).read());
    EXPECT_EQ(answer.active, app.has_value());
    EXPECT_EQ(answer.app, app.value_or(""));
  }
}

TEST_F(WindowsDeviceUse, OnlyAZeroQuadWordOfEightBytesIsAUseThatGoesOn) {
  const std::wstring key = L"microphone\\Contoso.Recorder_8wekyb3d8bbwe";
  const struct {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {"REG_DWORD 0", REG_DWORD, std::vector<BYTE>(4, 0)},
      {"REG_QWORD of 4 bytes", REG_QWORD, std::vector<BYTE>(4, 0)},
      {"REG_QWORD of 12 bytes", REG_QWORD, std::vector<BYTE>(12, 0)},
      {"REG_BINARY of 8 zero bytes", REG_BINARY, std::vector<BYTE>(8, 0)},
      {"REG_QWORD 1", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"REG_QWORD with only the top byte set", REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0x80}},
  };
  for (const auto& [what, type, data] : cases) {
    SCOPED_TRACE(what);
    clear();
    writeTree(kTestRoot, {{key, type, data}});
    EXPECT_TRUE(reader({}).read().uses.empty());
  }
  clear();
  writeTree(kTestRoot, {inUse(key)});
  EXPECT_EQ(reader({}).read().uses.size(), 1u) << "the same key with a zero quad word is in use";
}

TEST_F(WindowsDeviceUse, UsesAreListedMicrophoneFirstInRegistryOrderWithTheirRawNames) {
  writeTree(kTestRoot, {
                           inUse(L"webcam\\Cam.App_4"),
                           inUse(L"webcam\\NonPackaged\\D:#y#cam.exe"),
                           inUse(L"microphone\\A.Packaged_1"),
                           stoppedAt(L"microphone\\B.Stopped_2", 5),
                           inUse(L"microphone\\NonPackaged\\C:#x#one.exe"),
                           stoppedAt(L"microphone\\NonPackaged\\C:#x#two.exe", 5),
                           inUse(L"microphone\\Z.Last_3"),
                       });
  const auto snapshot = reader({"one.exe", "cam.exe"}).read();
  const std::vector<std::tuple<CaptureDevice, UserNaming, std::string>> expected = {
      {CaptureDevice::Microphone, UserNaming::PackageFamily, "A.Packaged_1"},
      {CaptureDevice::Microphone, UserNaming::ExecutablePath, "C:#x#one.exe"},
      {CaptureDevice::Microphone, UserNaming::PackageFamily, "Z.Last_3"},
      {CaptureDevice::Camera, UserNaming::PackageFamily, "Cam.App_4"},
      {CaptureDevice::Camera, UserNaming::ExecutablePath, "D:#y#cam.exe"},
  };
  std::vector<std::tuple<CaptureDevice, UserNaming, std::string>> uses;
  for (const auto& use : snapshot.uses) uses.emplace_back(use.device, use.naming, use.name);
  EXPECT_EQ(uses, expected);
  EXPECT_EQ(snapshot.runningProcesses, (std::vector<std::string>{"one.exe", "cam.exe"}));
}

TEST_F(WindowsDeviceUse, TheProcessesAreOnlyAskedForWhenADesktopProgramIsInUse) {
  int asked = 0;
  windows::ConsentStoreReader counting(kTestRoot, [&asked] {
    ++asked;
    return std::vector<std::string>{"x.exe"};
  });
  writeTree(kTestRoot,
            {inUse(L"microphone\\A.Packaged_1"), stoppedAt(L"microphone\\NonPackaged\\C:#x.exe", 9)});
  EXPECT_TRUE(counting.read().runningProcesses.empty());
  EXPECT_EQ(asked, 0);
  writeTree(kTestRoot, {inUse(L"microphone\\NonPackaged\\C:#x.exe")});
  EXPECT_EQ(counting.read().runningProcesses, std::vector<std::string>{"x.exe"});
  EXPECT_EQ(asked, 1);
}

bool listsThisProgram(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "windows_platform_tests.exe";
  });
}

TEST_F(WindowsDeviceUse, TheProcessSnapshotListsThisTestProgram) {
  const auto names = windows::runningProcessNames();
  EXPECT_TRUE(listsThisProgram(names)) << names.size() << " processes";
}

// The system's own path, spelled out here apart from the program's constant, with this test program as the
// desktop program that uses the microphone: the real reader finds it and the real process list keeps it.
TEST_F(WindowsDeviceUse, TheRealReaderReadsTheSystemsConsentStoreAndProcesses) {
  const std::wstring store =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore";
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::wstring key(path, length);
  std::replace(key.begin(), key.end(), L'\\', L'#');
  writeTree(store, {inUse(L"microphone\\NonPackaged\\" + key)});

  const auto snapshot = makeDeviceUseReader()->read();
  RegDeleteTreeW(HKEY_CURRENT_USER, (store + L"\\microphone").c_str());
  EXPECT_TRUE(listsThisProgram(snapshot.runningProcesses));
  const auto answer = desktop::detectCall(snapshot);
  EXPECT_TRUE(answer.active);
  EXPECT_EQ(answer.app, "windows_platform_tests");
}

}  // namespace
}  // namespace vocadra::platform
