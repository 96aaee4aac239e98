// The focused window on Wine's desktop: a window of this test, then one of another program.
#include <windows.h>

#include <gtest/gtest.h>

#include "edit_window.h"
#include "platform/focused_window.h"

namespace vocadra::platform {
namespace {

using namespace wintest;

TEST(WindowsFocusedWindow, IsTheForegroundWindowsClassAndItsProgramsFileName) {
  EditWindow window({.frameClass = L"VocadraFocusProbe"});
  ASSERT_TRUE(window.focused());
  const FocusedWindow focused = focusedWindow();
  EXPECT_EQ(focused.windowClass, "VocadraFocusProbe");
  EXPECT_EQ(focused.instance, "windows_platform_tests.exe");
}

TEST(WindowsFocusedWindow, AnotherProgramsWindowIsNamedByItsExecutable) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"notepad.exe";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  WaitForInputIdle(process.hProcess, 10000);
  DWORD foregroundProcess = 0;
  for (int i = 0; i < 500 && foregroundProcess != process.dwProcessId; ++i) {
    if (HWND foreground = GetForegroundWindow()) GetWindowThreadProcessId(foreground, &foregroundProcess);
    if (foregroundProcess != process.dwProcessId) Sleep(10);
  }
  const FocusedWindow focused = focusedWindow();
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  ASSERT_EQ(foregroundProcess, process.dwProcessId) << "notepad never came to the foreground";
  EXPECT_EQ(focused.windowClass, "Notepad");
  EXPECT_EQ(focused.instance, "notepad.exe");
}

}  // namespace
}  // namespace vocadra::platform
