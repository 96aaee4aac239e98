#include "http/html.h"

#include <cctype>

namespace vocadra::service {

std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string htmlPage(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         htmlEscape(title) +
         " — Vocadra</title><style>"
         "body{font-family:system-ui,sans-serif;background:#0f1115;color:#e8e8ea;margin:0;display:flex;"
         "justify-content:center}"
         "main{width:360px;margin:64px 16px}h1{font-size:24px}a{color:#c6f432}"
         "label{display:block;margin:12px 0 4px;font-size:14px;color:#a0a0a8}"
         "input{width:100%;box-sizing:border-box;padding:10px;border-radius:8px;border:1px solid "
         "#333;background:#1a1d23;color:#fff}"
         "button{margin-top:16px;width:100%;padding:10px;border:0;border-radius:8px;background:#c6f432;color:"
         "#111;font-weight:600}"
         "button.secondary{margin-top:8px;background:#23262d;color:#e8e8ea}"
         ".err{color:#ff6b6b;margin-top:12px}.note{color:#a0a0a8;font-size:14px}hr{border:0;border-top:1px "
         "solid #333;margin:24px 0}"
         "</style></head><body><main>" +
         body + "</main></body></html>";
}

void sendHtmlPage(httplib::Response& res, int status, const std::string& title, const std::string& body) {
  res.status = status;
  res.set_content(htmlPage(title, body), "text/html; charset=utf-8");
}

}  // namespace vocadra::service
