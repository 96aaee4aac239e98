#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vocadra::service {

// The service log: every line goes to standard error and to DATA/service.log, with a UTC time stamp.
// Never give it a token or a password; e-mail codes are written on purpose (the service sends no mail).
// Control characters in a line are written escaped (escapeControls), so text taken from a request can
// neither start a line of its own nor steer a terminal.
// \n, \r, \t, and \xNN for the other C0 and C1 controls and for every byte that is not well-formed UTF-8.
std::string escapeControls(std::string_view text);

void openLog(const std::filesystem::path& file);
void logLine(const std::string& line);
void closeLog();

}  // namespace vocadra::service
