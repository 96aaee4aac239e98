#pragma once

// The look of the service's own web pages (sign-in, linking consent): one plain HTML page with inline
// styles, no scripts and no external resources.
#include <httplib.h>

#include <string>

namespace vocadra::service {

std::string htmlEscape(const std::string& text);
std::string urlEncode(const std::string& text);  // every byte but A–Z a–z 0–9 - _ . ~ as %XX

// A whole page titled "<title> — Vocadra" around `body` (trusted HTML: escape what goes into it).
std::string htmlPage(const std::string& title, const std::string& body);
void sendHtmlPage(httplib::Response& res, int status, const std::string& title, const std::string& body);

}  // namespace vocadra::service
