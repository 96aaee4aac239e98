// URL scheme registration in the current user's classes of Wine's registry.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/url_scheme.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

constexpr const wchar_t* kClasses = L"Software\\Classes\\";

// A string value under HKCU\Software\Classes, or nothing when it cannot be read as one.
std::optional<std::wstring> classesValue(const std::wstring& key, const wchar_t* name) {
  wchar_t text[1024];
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, (kClasses + key).c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(text);
}

bool classesKeyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, (kClasses + key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

DWORD valueCount(const std::wstring& key) {
  HKEY handle = nullptr;
  DWORD count = 0;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, (kClasses + key).c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS) {
    RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(handle);
  }
  return count;
}

class WindowsUrlScheme : public testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* scheme : {L"vocadra-test", L"vocadra-test2", L"after-bad"})
      RegDeleteTreeW(HKEY_CURRENT_USER, (kClasses + std::wstring(scheme)).c_str());
  }
};

TEST_F(WindowsUrlScheme, EachSchemeGetsItsDescriptionMarkIconAndOpenCommand) {
  const std::filesystem::path program = L"\\\\?\\C:\\Users\\Иван\\Vocadra\\vocadra.exe";
  ASSERT_FALSE(registerUrlSchemes({"vocadra-test", "vocadra-test2"}, "ru.vocadra.app", "Vocadra", program));
  for (const std::wstring scheme : {L"vocadra-test", L"vocadra-test2"}) {
    SCOPED_TRACE(windows::utf8FromWide(scheme));
    EXPECT_EQ(classesValue(scheme, nullptr), L"URL:ru.vocadra.app protocol");
    EXPECT_EQ(classesValue(scheme, L"URL Protocol"), L"");
    EXPECT_EQ(classesValue(scheme + L"\\DefaultIcon", nullptr), L"C:\\Users\\Иван\\Vocadra\\vocadra.exe,0");
    EXPECT_EQ(classesValue(scheme + L"\\shell\\open\\command", nullptr),
              L"\"C:\\Users\\Иван\\Vocadra\\vocadra.exe\" \"%1\"");
  }
}

TEST_F(WindowsUrlScheme, RegisteringAgainRewritesTheSameValuesForTheProgramAsItIsNow) {
  ASSERT_FALSE(registerUrlSchemes({"vocadra-test"}, "ru.vocadra.app", "Vocadra", L"C:\\Old\\vocadra.exe"));
  ASSERT_FALSE(registerUrlSchemes({"vocadra-test"}, "ru.vocadra.app", "Vocadra", L"C:\\New\\vocadra.exe"));
  ASSERT_FALSE(registerUrlSchemes({"vocadra-test"}, "ru.vocadra.app", "Vocadra", L"C:\\New\\vocadra.exe"));
  EXPECT_EQ(classesValue(L"vocadra-test\\shell\\open\\command", nullptr), L"\"C:\\New\\vocadra.exe\" \"%1\"");
  EXPECT_EQ(classesValue(L"vocadra-test\\DefaultIcon", nullptr), L"C:\\New\\vocadra.exe,0");
  EXPECT_EQ(valueCount(L"vocadra-test"), 2u) << "the description and the mark, nothing added on repeats";
  EXPECT_EQ(valueCount(L"vocadra-test\\shell\\open\\command"), 1u);
}

TEST_F(WindowsUrlScheme, TheFirstFailureEndsTheRegistration) {
  for (const std::string bad : {"", "bad\\scheme", "1abc", "sp ace"}) {
    SCOPED_TRACE(bad);
    const auto error = registerUrlSchemes({"vocadra-test", bad, "after-bad"}, "ru.vocadra.app", "Vocadra",
                                          L"C:\\V\\vocadra.exe");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(bad), std::string::npos) << *error;
    EXPECT_TRUE(classesKeyExists(L"vocadra-test\\shell\\open\\command"));
    EXPECT_FALSE(classesKeyExists(L"after-bad")) << "schemes after the failing one are not registered";
  }
  EXPECT_FALSE(classesKeyExists(L"bad")) << "a \"\\\" in a name never reaches the registry as a path";
}

}  // namespace
}  // namespace vocadra::platform
