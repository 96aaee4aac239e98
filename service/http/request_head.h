#pragma once

// What the connection handling must know of a request before httplib reads it: whether the head is well
// formed, and how its body is framed. httplib is lenient where a front proxy may not be (it skips lines
// ending in a bare LF, reads the first of two Content-Length headers, ignores a Transfer-Encoding other
// than "chunked"), and two readers that disagree on where a body ends let one request hide another; so
// anything that two readers could frame differently is refused here instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocadra::service {

struct RequestHead {
  std::string method;
  std::uint64_t contentLength = 0;  // 0 with no Content-Length
  bool chunked = false;             // Transfer-Encoding: chunked (never together with a Content-Length)
  bool expectContinue = false;      // the client waits for "100 Continue" before its body
  std::string forwardedFor;         // the last hop of the last X-Forwarded-For header, as sent
};

// `head` is the request line and header lines, each ending in CRLF, and the empty line. Nothing when a line
// is not of HTTP/1.0 or 1.1 form (control characters, a bare CR or LF, a folded line, a header name that is
// not a token), or the body's framing is ambiguous: several differing lengths, a length that is not a
// number, a transfer coding other than chunked alone, or both a length and a coding.
std::optional<RequestHead> parseRequestHead(std::string_view head);

// Whether httplib reads a body for this method; for the others any body declared is left unread.
bool methodReadsBody(std::string_view method);

// A numeric IPv4 or IPv6 address in one spelling for each address (IPv6 compressed, an IPv4-mapped IPv6
// address as IPv4), so that one client is counted once however it is written; nothing for anything else.
std::optional<std::string> numericAddress(std::string_view text);

}  // namespace vocadra::service
