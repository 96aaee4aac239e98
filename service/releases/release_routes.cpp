// Release notes (--releases DIR) and the desktop updater's feed (--updates DIR). Both folders are read at
// request time, so new files show up without a restart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "auth/crypto.h"
#include "http/http_util.h"
#include "log.h"
#include "routes.h"

namespace vocadra::service {
namespace {

using httplib::Request;
using httplib::Response;
namespace fs = std::filesystem;

std::optional<std::string> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool plainName(const std::string& name) {
  static const std::regex pattern("^[A-Za-z0-9._-]{1,200}$");
  return std::regex_match(name, pattern) && name != "." && name != "..";
}

bool knownPlatform(const std::string& platform) {
  return platform == "linux" || platform == "windows";
}

// Releases of a platform: every DIR/<platform>/*.json holding one release object, newest first.
Json releases(App& app, const std::string& platform) {
  std::vector<Json> found;
  const fs::path dir = app.options.releasesDir / platform;
  std::error_code ec;
  if (app.options.releasesDir.empty() || !plainName(platform) || !fs::is_directory(dir, ec))
    return Json::array();
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    const auto text = readFile(entry.path());
    const Json r = text ? Json::parse(*text, nullptr, false) : Json();
    if (!r.is_object() || !r.contains("version")) continue;
    found.push_back(Json{{"version", r.value("version", "")},
                         {"buildNumber", r.value("buildNumber", Json(0))},
                         {"publishedAt", r.value("publishedAt", "")},
                         {"changelogMd", r.value("changelogMd", "")},
                         {"platform", platform}});
  }
  std::sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
    if (a["publishedAt"] != b["publishedAt"])
      return a["publishedAt"].get<std::string>() > b["publishedAt"].get<std::string>();
    return a["version"].get<std::string>() > b["version"].get<std::string>();
  });
  return Json(found);
}

void latestUpdate(App& app, const Request& req, Response& res) {
  const std::string platform = req.matches[1];
  if (!knownPlatform(platform)) return sendError(res, 404, "not_found", "Unknown platform " + platform);
  if (app.options.updatesDir.empty()) return sendNoContent(res);
  const fs::path dir = app.options.updatesDir / platform;
  const auto text = readFile(dir / "manifest.json");
  if (!text) return sendNoContent(res);
  const Json manifest = Json::parse(*text, nullptr, false);
  if (!manifest.is_object() || !manifest.value("file", Json()).is_string())
    return sendError(res, 500, "bad_manifest", "The update manifest of " + platform + " cannot be read");
  const std::string file = manifest["file"];
  if (!plainName(file))
    return sendError(res, 500, "bad_manifest", "The update manifest names an unsafe file");
  const auto signature = readFile(dir / (file + ".minisig"));
  if (!signature) return sendError(res, 500, "bad_manifest", "The update has no .minisig beside it");
  sendJson(res, 200,
           Json{{"version", manifest.value("version", "")},
                {"notes", manifest.value("notes", "")},
                {"pub_date", manifest.value("pub_date", "")},
                {"url", serviceOrigin(app) + "/v1/updates/" + platform + "/files/" + file},
                {"signature", base64Standard(*signature)}});
}

// An update artifact being sent: read from its open file one piece at a time as the client takes it, so
// a download holds one piece of memory however large the file and however slowly it is read.
constexpr std::size_t kDownloadPieceBytes = 64 * 1024;

struct Download {
  int fd = -1;
  std::string name;
  std::chrono::steady_clock::time_point deadline;
  std::int64_t dropAfter = 0;  // the --drop-after fault; 0 = never
  std::vector<char> piece = std::vector<char>(kDownloadPieceBytes);

  ~Download() {
    if (fd >= 0) ::close(fd);
  }
};

// Gives the next piece from `offset`; false ends the connection with the body cut short. The deadline is
// checked before every piece: a client that reads slowly keeps a worker at most that long.
bool nextPiece(Download& d, std::size_t offset, std::size_t length, httplib::DataSink& sink) {
  if (std::chrono::steady_clock::now() >= d.deadline) {
    logLine("[updates] download of " + d.name + " stopped at the deadline after " + std::to_string(offset) +
            " bytes");
    return false;
  }
  std::size_t n = std::min(length, d.piece.size());
  if (d.dropAfter > 0) {
    if (static_cast<std::int64_t>(offset) >= d.dropAfter) return false;
    n = std::min<std::size_t>(n, static_cast<std::size_t>(d.dropAfter - static_cast<std::int64_t>(offset)));
  }
  const ssize_t got = ::pread(d.fd, d.piece.data(), n, static_cast<off_t>(offset));
  if (got <= 0) return false;  // the file was cut short while it was being sent
  return sink.write(d.piece.data(), static_cast<std::size_t>(got));
}

void updateFile(App& app, const Request& req, Response& res) {
  const std::string platform = req.matches[1];
  const std::string name = req.matches[2];
  if (!knownPlatform(platform) || !plainName(name) || app.options.updatesDir.empty())
    return sendError(res, 404, "not_found", "No such file");
  auto download = std::make_shared<Download>();
  download->name = platform + "/" + name;
  // A symbolic link is not followed, and opening a FIFO does not wait for a writer; what was opened is
  // what is checked and sent, even if the name is replaced meanwhile.
  download->fd = ::open((app.options.updatesDir / platform / name).c_str(),
                        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  if (download->fd < 0 || ::fstat(download->fd, &st) != 0 || !S_ISREG(st.st_mode))
    return sendError(res, 404, "not_found", "No such file");
  download->deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(app.options.downloadTimeoutSeconds);
  download->dropAfter = app.faults.dropAfterBytes.load();
  res.set_content_provider(static_cast<std::size_t>(st.st_size), "application/octet-stream",
                           [download](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return nextPiece(*download, offset, length, sink);
                           });
}

}  // namespace

void addReleaseRoutes(App& app, httplib::Server& server) {
  server.Get("/v1/releases", [&app](const Request& req, Response& res) {
    const std::string platform = req.has_param("platform") ? req.get_param_value("platform") : "win";
    std::size_t limit = 10;
    if (req.has_param("limit")) {
      try {
        limit = std::stoul(req.get_param_value("limit"));
      } catch (...) {
        return sendError(res, 400, "invalid_input", "limit must be a whole number", Json{{"field", "limit"}});
      }
      if (limit < 1 || limit > 100)
        return sendError(res, 400, "invalid_input", "limit must be from 1 to 100", Json{{"field", "limit"}});
    }
    Json all = releases(app, platform);
    if (all.size() > limit) all.erase(all.begin() + static_cast<long>(limit), all.end());
    sendJson(res, 200, Json{{"releases", all}});
  });
  server.Get("/v1/releases/latest", [&app](const Request& req, Response& res) {
    const std::string platform = req.has_param("platform") ? req.get_param_value("platform") : "win";
    const Json all = releases(app, platform);
    if (all.empty()) return sendError(res, 404, "not_found", "No release for platform " + platform);
    sendJson(res, 200, all[0]);
  });
  server.Get("/v1/updates/([^/]+)/latest",
             [&app](const Request& req, Response& res) { latestUpdate(app, req, res); });
  server.Get("/v1/updates/([^/]+)/files/([^/]+)",
             [&app](const Request& req, Response& res) { updateFile(app, req, res); });
}

}  // namespace vocadra::service
