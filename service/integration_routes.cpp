// Asana and Google Drive links. This service has no OAuth client for either, so every link reads "not
// connected" and the linking endpoints answer 503 "oauth_disabled", which the client shows as "not set up
// on the server". The Asana auto-send switch is still stored per user.
#include "http_util.h"
#include "routes.h"

namespace vocadra::service {
namespace {

using httplib::Request;
using httplib::Response;

Json asanaLink(App& app, std::int64_t userId) {
  bool autoPush = false;
  {
    auto lock = app.db.lock();
    auto q = app.db.query("SELECT asana_auto_push FROM users WHERE id = ?", userId);
    if (q.step()) autoPush = q.i64(0) != 0;
  }
  return Json{{"connected", false},        {"asanaUserName", nullptr},  {"asanaUserEmail", nullptr},
              {"needsReauth", false},      {"asanaAutoPush", autoPush}, {"lastWorkspaceGid", nullptr},
              {"lastProjectGid", nullptr}, {"lastProjectName", nullptr}};
}

Json driveLink() {
  return Json{
      {"connected", false}, {"googleName", nullptr}, {"googleEmail", nullptr}, {"needsReauth", false}};
}

void oauthDisabled(Response& res, const std::string& what) {
  sendError(res, 503, "oauth_disabled", what + " linking is not configured on this service");
}

void notConnected(Response& res, const std::string& what) {
  sendError(res, 409, "not_connected", what + " is not connected");
}

}  // namespace

void addIntegrationRoutes(App& app, httplib::Server& server) {
  auto authed = [&app](std::function<void(const AuthUser&, const Request&, Response&)> h) {
    return [&app, h](const Request& req, Response& res) {
      if (auto user = requireUser(app, req, res)) h(*user, req, res);
    };
  };
  server.Get("/v1/integrations/asana", authed([&app](const AuthUser& u, const Request&, Response& res) {
               sendJson(res, 200, asanaLink(app, u.userId));
             }));
  server.Patch("/v1/integrations/asana", authed([&app](const AuthUser& u, const Request& req, Response& res) {
                 auto body = jsonBody(req, res);
                 if (!body) return;
                 bool bad = false;
                 const auto autoPush = optBool(*body, "asanaAutoPush", bad);
                 if (bad)
                   return sendError(res, 400, "invalid_input", "asanaAutoPush must be true or false",
                                    Json{{"field", "asanaAutoPush"}});
                 if (autoPush) {
                   auto lock = app.db.lock();
                   app.db.exec("UPDATE users SET asana_auto_push = ? WHERE id = ?", *autoPush, u.userId);
                 }
                 sendJson(res, 200, asanaLink(app, u.userId));
               }));
  for (const char* what : {"asana", "google-drive"}) {
    const std::string base = std::string("/v1/integrations/") + what;
    const std::string name = std::string(what) == "asana" ? "Asana" : "Google Drive";
    server.Post(base + "/start",
                authed([name](const AuthUser&, const Request&, Response& res) { oauthDisabled(res, name); }));
    server.Post(base + "/finalize",
                authed([name](const AuthUser&, const Request&, Response& res) { oauthDisabled(res, name); }));
    server.Post(base + "/disconnect",
                authed([](const AuthUser&, const Request&, Response& res) { sendNoContent(res); }));
  }
  server.Get("/v1/integrations/google-drive",
             authed([](const AuthUser&, const Request&, Response& res) { sendJson(res, 200, driveLink()); }));
  for (const char* list : {"workspaces", "projects", "teams", "users"}) {
    server.Get(std::string("/v1/integrations/asana/") + list,
               authed([](const AuthUser&, const Request&, Response& res) { notConnected(res, "Asana"); }));
  }
  server.Post("/v1/integrations/asana/tasks",
              authed([](const AuthUser&, const Request&, Response& res) { notConnected(res, "Asana"); }));
}

}  // namespace vocadra::service
