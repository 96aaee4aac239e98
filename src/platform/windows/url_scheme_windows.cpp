// URL schemes of the current user, under HKCU\Software\Classes: per scheme the key itself (a description
// and the empty "URL Protocol" value that marks it as a scheme), its icon and the command that opens a URL.
// Everything is rewritten at each call, so a program that moved takes the registration with it.
#include <windows.h>

#include <cctype>

#include "platform/url_scheme.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

using windows::RegistryKey;
using windows::wideFromUtf8;

// A scheme as URLs spell it: a letter, then letters, digits, "+", "-" and ".". Anything else could not be
// a key name of its own (an empty name would be the Classes key itself, a "\" a key further down).
bool isSchemeName(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  for (const char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Creates or opens HKCU\<path> and sets its values in order; the first failure is the answer.
std::optional<std::string> writeKey(const std::wstring& path,
                                    std::initializer_list<std::pair<const wchar_t*, std::wstring>> values) {
  auto failure = [&](const char* what, LSTATUS status) {
    return std::string(what) + " HKEY_CURRENT_USER\\" + windows::utf8FromWide(path) + ": " +
           windows::systemErrorText(static_cast<DWORD>(status));
  };
  RegistryKey key;
  if (const LSTATUS status = key.create(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE);
      status != ERROR_SUCCESS)
    return failure("cannot create", status);
  for (const auto& [name, data] : values) {
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    if (const LSTATUS status =
            RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
        status != ERROR_SUCCESS)
      return failure("cannot write in", status);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> registerUrlSchemes(const std::vector<std::string>& schemes,
                                              const std::string& identifier, const std::string&,
                                              const std::filesystem::path& executable) {
  const std::wstring program = windows::commandLinePath(executable);
  const std::wstring description = L"URL:" + wideFromUtf8(identifier) + L" protocol";
  const std::wstring icon = program + L",0";
  const std::wstring command = L"\"" + program + L"\" \"%1\"";
  for (const std::string& scheme : schemes) {
    if (!isSchemeName(scheme)) return "not a URL scheme: \"" + scheme + "\"";
    const std::wstring root = L"Software\\Classes\\" + wideFromUtf8(scheme);
    if (auto error = writeKey(root, {{nullptr, description}, {L"URL Protocol", L""}})) return error;
    if (auto error = writeKey(root + L"\\DefaultIcon", {{nullptr, icon}})) return error;
    if (auto error = writeKey(root + L"\\shell\\open\\command", {{nullptr, command}})) return error;
  }
  return std::nullopt;
}

}  // namespace vocadra::platform
