// Starting with Windows, through the current user's Run key in Wine's registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>

#include "platform/autostart.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const char* kName = "Vocadra Test";
constexpr const wchar_t* kWideName = L"Vocadra Test";

// The Run value's text, or the status of a failed read.
std::variant<std::wstring, LSTATUS> runValue() {
  wchar_t text[1024];
  DWORD size = sizeof text;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, kRunKey, kWideName, RRF_RT_REG_SZ, nullptr, text, &size);
  if (status != ERROR_SUCCESS) return status;
  return std::wstring(text);
}

bool enabled(const Autostart& autostart) {
  const auto state = autostart.isEnabled();
  if (const auto* error = std::get_if<std::string>(&state)) ADD_FAILURE() << *error;
  return std::get_if<bool>(&state) && std::get<bool>(state);
}

// What the system's list of startup programs writes when the user switches an entry on or off.
void markBySystem(BYTE firstByte) {
  std::array<BYTE, 12> state{};
  state[0] = firstByte;
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kWideName, REG_BINARY, state.data(), state.size()),
      ERROR_SUCCESS);
}

bool markPresent() {
  DWORD size = 0;
  return RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, kWideName, RRF_RT_ANY, nullptr, nullptr, &size) ==
         ERROR_SUCCESS;
}

class WindowsAutostart : public testing::Test {
 protected:
  void SetUp() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kWideName);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kWideName);
  }
};

TEST_F(WindowsAutostart, TheEntryIsTheQuotedProgramPathAloneAndGoesAwayWhenDisabled) {
  const struct {
    std::filesystem::path executable;
    std::wstring command;
  } cases[] = {
      {L"C:\\Program Files\\Vocadra\\vocadra.exe", L"\"C:\\Program Files\\Vocadra\\vocadra.exe\""},
      {L"\\\\?\\C:\\Users\\Иван\\AppData\\Local\\Programs\\Vocadra\\vocadra.exe",
       L"\"C:\\Users\\Иван\\AppData\\Local\\Programs\\Vocadra\\vocadra.exe\""},
      {L"\\\\?\\UNC\\server\\apps\\vocadra.exe", L"\"\\\\server\\apps\\vocadra.exe\""},
  };
  for (const auto& [executable, command] : cases) {
    SCOPED_TRACE(windows::utf8FromWide(executable.wstring()));
    const Autostart autostart("ru.vocadra.test", kName, executable);
    EXPECT_FALSE(enabled(autostart));
    ASSERT_FALSE(autostart.enable());
    EXPECT_EQ(runValue(), (std::variant<std::wstring, LSTATUS>(command)));
    EXPECT_TRUE(enabled(autostart));
    ASSERT_FALSE(autostart.enable()) << "enabling again is fine";
    EXPECT_EQ(runValue(), (std::variant<std::wstring, LSTATUS>(command)));

    ASSERT_FALSE(autostart.disable());
    EXPECT_EQ(runValue(), (std::variant<std::wstring, LSTATUS>(LSTATUS{ERROR_FILE_NOT_FOUND})));
    EXPECT_FALSE(enabled(autostart));
    EXPECT_FALSE(autostart.disable()) << "disabling an absent entry is fine";
  }
}

TEST_F(WindowsAutostart, AnEntrySwitchedOffInTheSystemsListIsOffUntilEnabledAgain) {
  const Autostart autostart("ru.vocadra.test", kName, L"C:\\Vocadra\\vocadra.exe");
  ASSERT_FALSE(autostart.enable());
  markBySystem(0x02);
  EXPECT_TRUE(enabled(autostart)) << "02: switched on";
  markBySystem(0x03);
  EXPECT_FALSE(enabled(autostart)) << "03: switched off";
  markBySystem(0x07);
  EXPECT_FALSE(enabled(autostart)) << "07: switched off";

  ASSERT_FALSE(autostart.enable());
  EXPECT_TRUE(enabled(autostart));
  EXPECT_FALSE(markPresent());

  markBySystem(0x03);
  ASSERT_FALSE(autostart.disable());
  EXPECT_FALSE(markPresent()) << "a stale mark would switch off a later entry";
}

}  // namespace
}  // namespace vocadra::platform
