// Release notes (--releases DIR) and the desktop updater's feed (--updates DIR). Both folders are read at
// request time, so new files show up without a restart.
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "crypto.h"
#include "http_util.h"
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

void updateFile(App& app, const Request& req, Response& res) {
  const std::string platform = req.matches[1];
  const std::string name = req.matches[2];
  if (!knownPlatform(platform) || !plainName(name) || app.options.updatesDir.empty())
    return sendError(res, 404, "not_found", "No such file");
  const fs::path file = app.options.updatesDir / platform / name;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec)))
    return sendError(res, 404, "not_found", "No such file");
  auto bytes = readFile(file);
  if (!bytes) return sendError(res, 404, "not_found", "No such file");
  sendBytes(app, res, std::move(*bytes), "application/octet-stream");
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
