#pragma once

#include <filesystem>
#include <string>

namespace vocadra::service {

// The service log: every line goes to standard error and to DATA/service.log, with a UTC time stamp.
// Never give it a token or a password; e-mail codes are written on purpose (the service sends no mail).
void openLog(const std::filesystem::path& file);
void logLine(const std::string& line);
void closeLog();

}  // namespace vocadra::service
