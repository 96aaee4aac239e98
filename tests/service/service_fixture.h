#pragma once

// Starts the real vocadra-service (scripted engine, test mode unless asked otherwise) with a fresh data
// folder on a free loopback port, reads the port from its first stdout line, and talks to it with libcurl.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vocadra::servicetest {

using Json = nlohmann::json;
namespace fs = std::filesystem;

struct Response {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  CURLcode curl = CURLE_OK;

  Json json() const { return Json::parse(body, nullptr, false); }
  std::string code() const {
    const Json j = json();
    return j.is_object() && j.contains("code") && j["code"].is_string() ? j["code"].get<std::string>() : "";
  }
};

struct Event {
  std::string name;
  Json data;
};

// The event stream of a whole body, read the way the client does (blocks separated by LF LF).
inline std::vector<Event> parseEvents(const std::string& body) {
  std::vector<Event> out;
  std::size_t at = 0;
  while (true) {
    const auto end = body.find("\n\n", at);
    if (end == std::string::npos) break;
    std::istringstream block(body.substr(at, end - at));
    Event e{"message", nullptr};
    std::string data;
    for (std::string line; std::getline(block, line);) {
      if (line.rfind("event:", 0) == 0) e.name = line.substr(line.find_first_not_of(' ', 6));
      if (line.rfind("data:", 0) == 0) data += line.substr(line.size() > 5 && line[5] == ' ' ? 6 : 5);
    }
    e.data = Json::parse(data, nullptr, false);
    out.push_back(std::move(e));
    at = end + 2;
  }
  return out;
}

struct Part {
  std::string name;
  std::string content;
  std::string fileName;  // empty: a text field
  std::string type;
};

class Service {
 public:
  explicit Service(std::vector<std::string> extra = {}, bool scripted = true, bool testMode = true) {
    char pattern[] = "/tmp/vocadra-service-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::vector<std::string> args = {VOCADRA_SERVICE_EXE, "--data", (dir_ / "data").string(), "--listen",
                                     "127.0.0.1:0"};
    if (scripted) args.insert(args.end(), {"--engine", "scripted"});
    if (testMode) args.push_back("--test-mode");
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const std::string err = (dir_ / "stderr.log").string();
      FILE* e = std::fopen(err.c_str(), "w");
      if (e) dup2(fileno(e), 2);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = out[0];
    const std::string line = readLine(std::chrono::seconds(20));
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
      // No destructor runs for a constructor that throws: stop the process and drop the folder here.
      const std::string why = "service did not start: '" + line + "' " + log();
      stop();
      close(stdout_);
      std::error_code ec;
      fs::remove_all(dir_, ec);
      throw std::runtime_error(why);
    }
    port_ = std::stoi(line.substr(prefix.size()));
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  ~Service() {
    stop();
    close(stdout_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // SIGTERM and the exit status (-1 when it had to be killed).
  int stop() {
    if (pid_ <= 0) return exitCode_;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = 0;
        return exitCode_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    exitCode_ = -1;
    return exitCode_;
  }

  // The loopback address requests come from (127.0.0.2 … count as other clients); empty: the default.
  std::string sourceAddress;

  const std::string& base() const { return base_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  fs::path dataDir() const { return dir_ / "data"; }
  fs::path scratch() const { return dir_; }
  std::string log() const {
    std::ifstream in(dir_ / "stderr.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Response request(const std::string& method, const std::string& path, const std::string& body = {},
                   std::vector<std::string> headers = {}, const std::vector<Part>* parts = nullptr,
                   long timeoutSeconds = 60) const {
    Response r;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    headers.push_back("Expect:");
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_mime* mime = nullptr;
    const std::string url = base_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    if (!sourceAddress.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, ("host!" + sourceAddress).c_str());
    if (parts) {
      mime = curl_mime_init(curl);
      for (const Part& p : *parts) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, p.name.c_str());
        curl_mime_data(part, p.content.data(), p.content.size());
        if (!p.fileName.empty()) curl_mime_filename(part, p.fileName.c_str());
        if (!p.type.empty()) curl_mime_type(part, p.type.c_str());
      }
      curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (!body.empty() || method == "POST" || method == "PATCH") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(p, s * n);
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
          std::string line(p, s * n);
          const auto colon = line.find(':');
          if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
            (*static_cast<std::map<std::string, std::string>*>(u))[name] = value;
          }
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    r.curl = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    if (mime) curl_mime_free(mime);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return r;
  }

  static std::vector<std::string> auth(const std::string& token, std::vector<std::string> more = {}) {
    more.push_back("Authorization: Bearer " + token);
    return more;
  }

  Response get(const std::string& path, const std::string& token = {}) const {
    return request("GET", path, {}, token.empty() ? std::vector<std::string>{} : auth(token));
  }
  Response send(const std::string& method, const std::string& path, const Json& body,
                const std::string& token = {}) const {
    std::vector<std::string> h = {"Content-Type: application/json"};
    if (!token.empty()) h = auth(token, h);
    return request(method, path, body.dump(), h);
  }
  Response post(const std::string& path, const Json& body, const std::string& token = {}) const {
    return send("POST", path, body, token);
  }
  Response multipart(const std::string& path, const std::vector<Part>& parts,
                     const std::string& token) const {
    return request("POST", path, {}, auth(token), &parts);
  }

  // Registers a user and returns the answer (accessToken, refreshToken).
  Json registerUser(const std::string& email = "user@example.com",
                    const std::string& password = "password123") const {
    const Response r =
        post("/v1/auth/register", {{"email", email}, {"password", password}, {"hwHash", "hw-test"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  std::string token(const std::string& email = "user@example.com") const {
    return registerUser(email)["accessToken"].get<std::string>();
  }
  void queue(const Json& transcripts) const {
    const Response r = post("/v1/test/transcripts", {{"transcripts", transcripts}});
    EXPECT_EQ(r.status, 200) << r.body;
  }

 private:
  std::string readLine(std::chrono::seconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  fs::path dir_;
  pid_t pid_ = 0;
  int stdout_ = -1;
  int port_ = 0;
  int exitCode_ = -1;
  std::string base_;
};

// Links the user's account to the local provider ("asana" or "google-drive") the way the app does: start,
// "Разрешить" on the consent page, finalize with the link token of the deep link. Returns finalize's answer.
inline Response linkLocalAccount(const Service& s, const std::string& token, const std::string& slug) {
  const Response started =
      s.post("/v1/integrations/" + slug + "/start", {{"appState", "0123456789abcdef01234567"}}, token);
  const std::string url = started.json().value("authorizeUrl", "");
  const auto ticketAt = url.find("ticket=");
  if (ticketAt == std::string::npos) return started;
  // Tickets and link tokens are URL-safe Base64, so they need no decoding.
  const Response allowed = s.request("POST", "/integrations/" + slug + "/consent",
                                     "ticket=" + url.substr(ticketAt + 7) + "&decision=allow",
                                     {"Content-Type: application/x-www-form-urlencoded"});
  const auto location = allowed.headers.find("location");
  if (location == allowed.headers.end()) return allowed;
  const auto linkAt = location->second.find("link=");
  if (linkAt == std::string::npos) return allowed;
  std::string link = location->second.substr(linkAt + 5);
  link = link.substr(0, link.find('&'));
  return s.post("/v1/integrations/" + slug + "/finalize", {{"linkToken", link}}, token);
}

// A 16-bit PCM WAV of a tone (so no channel counts as silent), mono or stereo, at the given rate.
inline std::string toneWav(double seconds, std::uint32_t rate = 16000, int channels = 1) {
  const std::uint32_t frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t dataBytes = frames * channels * 2;
  std::string w;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>(v >> (8 * i)));
  };
  w += "RIFF";
  u32(36 + dataBytes);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  w += "data";
  u32(dataBytes);
  for (std::uint32_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * (300 + 200 * c) * f / rate));
      u16(static_cast<std::uint16_t>(v));
    }
  return w;
}

}  // namespace vocadra::servicetest
