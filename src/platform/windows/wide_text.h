#pragma once

// UTF-8 (what the rest of the program speaks) to and from UTF-16 (what Win32's wide functions take).
#include <string>
#include <string_view>

namespace vocadra::platform::windows {

std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);

}  // namespace vocadra::platform::windows
