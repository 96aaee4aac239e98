// Endpoints for tests, registered only with --test-mode: queue transcripts for the scripted engine, read
// the last code "sent by e-mail", change the fault injection while the service runs, and mark a link as
// expired.
#include "http_util.h"
#include "integration_links.h"
#include "routes.h"

namespace vocadra::service {
namespace {

using httplib::Request;
using httplib::Response;

// A queued transcript: a text (one segment from 0 s) or {"segments": [{"start", "end"?, "text"}]}.
std::optional<std::vector<Segment>> transcriptFrom(const Json& item) {
  if (item.is_string()) {
    if (item.get<std::string>().empty()) return std::vector<Segment>{};
    return std::vector<Segment>{Segment{0, 0, item.get<std::string>()}};
  }
  if (!item.is_object() || !item.value("segments", Json()).is_array()) return std::nullopt;
  std::vector<Segment> out;
  for (const Json& s : item["segments"]) {
    if (!s.is_object() || !s.value("text", Json()).is_string()) return std::nullopt;
    out.push_back(Segment{s.value("start", 0.0), s.value("end", 0.0), s["text"].get<std::string>()});
  }
  return out;
}

Json faultsJson(App& app) {
  return Json{{"delayMs", app.faults.delayMs.load()},
              {"failChunks", app.faults.failChunks.load()},
              {"failChunksStatus", app.faults.failChunksStatus.load()},
              {"dropAfterBytes", app.faults.dropAfterBytes.load()},
              {"ssePieceBytes", app.faults.ssePieceBytes.load()}};
}

}  // namespace

void addTestRoutes(App& app, httplib::Server& server) {
  if (!app.options.testMode) return;
  server.Post("/v1/test/transcripts", [&app](const Request& req, Response& res) {
    if (!app.scripted) return sendError(res, 409, "engine_not_scripted", "The service runs another engine");
    auto body = jsonBody(req, res);
    if (!body) return;
    const Json list = body->value("transcripts", Json());
    if (!list.is_array())
      return sendError(res, 400, "invalid_input", "transcripts must be a list",
                       Json{{"field", "transcripts"}});
    std::vector<std::vector<Segment>> parsed;
    for (const Json& item : list) {
      auto t = transcriptFrom(item);
      if (!t)
        return sendError(res, 400, "invalid_input", "A transcript is a text or {segments:[{start,text}]}");
      parsed.push_back(std::move(*t));
    }
    for (auto& t : parsed) app.scripted->enqueue(std::move(t));
    sendJson(res, 200, Json{{"pending", app.scripted->pending()}});
  });
  server.Delete("/v1/test/transcripts", [&app](const Request&, Response& res) {
    if (app.scripted) app.scripted->clear();
    sendNoContent(res);
  });
  server.Get("/v1/test/engine", [&app](const Request&, Response& res) {
    Json out{{"name", app.engine->name()}};
    if (app.scripted) {
      out["pending"] = app.scripted->pending();
      out["calls"] = app.scripted->calls();
      out["lastLanguage"] = app.scripted->lastLanguage();
    }
    sendJson(res, 200, out);
  });
  server.Get("/v1/test/last-code", [&app](const Request& req, Response& res) {
    const std::string email = req.has_param("email") ? req.get_param_value("email") : "";
    std::lock_guard lock(app.codesMutex);
    const auto it = app.lastCodes.find(email);
    if (it == app.lastCodes.end())
      return sendError(res, 404, "not_found", "No code was sent to this address");
    sendJson(res, 200, Json{{"email", email}, {"purpose", it->second.purpose}, {"code", it->second.code}});
  });
  server.Get("/v1/test/faults",
             [&app](const Request&, Response& res) { sendJson(res, 200, faultsJson(app)); });
  server.Post("/v1/test/faults", [&app](const Request& req, Response& res) {
    auto body = jsonBody(req, res);
    if (!body) return;
    for (const auto& [key, value] : body->items()) {
      if (!value.is_number_integer() || value.get<std::int64_t>() < 0)
        return sendError(res, 400, "invalid_input", key + " must be a whole number from 0",
                         Json{{"field", key}});
      const std::int64_t v = value.get<std::int64_t>();
      if (key == "delayMs")
        app.faults.delayMs = v;
      else if (key == "failChunks")
        app.faults.failChunks = v;
      else if (key == "failChunksStatus")
        app.faults.failChunksStatus = static_cast<int>(v);
      else if (key == "dropAfterBytes")
        app.faults.dropAfterBytes = v;
      else if (key == "ssePieceBytes")
        app.faults.ssePieceBytes = v;
      else
        return sendError(res, 400, "invalid_input", "Unknown fault " + key, Json{{"field", key}});
    }
    sendJson(res, 200, faultsJson(app));
  });
  // {provider: "asana"|"google-drive", needsReauth}: what an outside service's expired access would do to
  // the signed-in user's link.
  server.Post("/v1/test/integrations", [&app](const Request& req, Response& res) {
    auto user = requireUser(app, req, res);
    if (!user) return;
    auto body = jsonBody(req, res);
    if (!body) return;
    bool bad = false;
    const auto slug = optString(*body, "provider", bad);
    const auto provider = slug ? providerFromSlug(*slug) : std::nullopt;
    if (!provider)
      return sendError(res, 400, "invalid_input", "provider must be asana or google-drive",
                       Json{{"field", "provider"}});
    const auto needsReauth = optBool(*body, "needsReauth", bad);
    if (!needsReauth)
      return sendError(res, 400, "invalid_input", "needsReauth must be true or false",
                       Json{{"field", "needsReauth"}});
    if (!setNeedsReauth(app, user->userId, *provider, *needsReauth))
      return sendError(res, 409, "not_connected",
                       std::string(providerTitle(*provider)) + " is not connected");
    sendJson(res, 200, Json{{"provider", *slug}, {"needsReauth", *needsReauth}});
  });
}

}  // namespace vocadra::service
