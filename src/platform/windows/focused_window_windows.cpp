// The foreground window, which is the top-level window whose thread gets the keyboard input. Its program
// is read with the limited query right, which is granted for other users' and elevated processes too.
#include <windows.h>

#include <iterator>
#include <string>

#include "platform/focused_window.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

std::string executableName(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return {};
  wchar_t path[MAX_PATH * 4];
  DWORD length = static_cast<DWORD>(std::size(path));
  const bool known = QueryFullProcessImageNameW(process, 0, path, &length);
  CloseHandle(process);
  if (!known) return {};
  std::wstring_view full(path, length);
  const std::size_t slash = full.find_last_of(L"\\/");
  return windows::utf8FromWide(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
}

}  // namespace

FocusedWindow focusedWindow() {
  FocusedWindow focused;
  HWND window = GetForegroundWindow();
  if (!window) return focused;
  wchar_t className[256];
  const int length = GetClassNameW(window, className, static_cast<int>(std::size(className)));
  if (length > 0) focused.windowClass = windows::utf8FromWide(std::wstring_view(className, length));
  DWORD processId = 0;
  if (GetWindowThreadProcessId(window, &processId) && processId) focused.instance = executableName(processId);
  return focused;
}

}  // namespace vocadra::platform
