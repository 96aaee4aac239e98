// Endpoints for tests, registered only with --test-mode: queue transcripts for the scripted engine, read
// the last code "sent by e-mail", change the fault injection while the service runs, mark a link as
// expired, and read the tasks sent to the local Asana account.
#include <functional>
#include <vector>

#include "http/http_util.h"
#include "integrations/integration_links.h"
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

Json chatFaultJson(App& app) {
  std::lock_guard lock(app.faults.chatMutex);
  const auto& f = app.faults.chatFault;
  if (!f) return nullptr;
  return Json{{"code", f->code ? Json(*f->code) : Json(nullptr)},
              {"message", f->message ? Json(*f->message) : Json(nullptr)},
              {"status", f->status},
              {"afterChunks", f->afterChunks},
              {"count", f->count}};
}

Json faultsJson(App& app) {
  return Json{{"delayMs", app.faults.delayMs.load()},
              {"failChunks", app.faults.failChunks.load()},
              {"failChunksStatus", app.faults.failChunksStatus.load()},
              {"failDictations", app.faults.failDictations.load()},
              {"dropAfterBytes", app.faults.dropAfterBytes.load()},
              {"ssePieceBytes", app.faults.ssePieceBytes.load()},
              {"chatPieceDelayMs", app.faults.chatPieceDelayMs.load()},
              {"chatPerMinute", app.chatLimit.perMinute.load()},
              {"chatFault", chatFaultJson(app)}};
}

// {code?, message?, status?, afterChunks?, count?}; null clears. Gives nothing (and fills `why`) when bad.
std::optional<std::optional<ChatFault>> chatFaultFrom(const Json& v, std::string& why) {
  using Result = std::optional<std::optional<ChatFault>>;
  if (v.is_null()) return Result(std::in_place, std::nullopt);
  if (!v.is_object()) return why = "chatFault must be an object or null", std::nullopt;
  ChatFault f;
  for (const auto& [key, value] : v.items()) {
    if (key == "code" || key == "message") {
      if (value.is_null()) continue;
      if (!value.is_string() || value.get<std::string>().empty())
        return why = "chatFault." + key + " must be a text", std::nullopt;
      (key == "code" ? f.code : f.message) = value.get<std::string>();
    } else if (key == "status" || key == "afterChunks" || key == "count") {
      if (!value.is_number_integer())
        return why = "chatFault." + key + " must be a whole number", std::nullopt;
      const std::int64_t n = value.get<std::int64_t>();
      if (key == "status") {
        if (n != 0 && (n < 400 || n > 599)) return why = "chatFault.status is 0 or 400 to 599", std::nullopt;
        f.status = static_cast<int>(n);
      } else if (key == "afterChunks") {
        if (n < 0) return why = "chatFault.afterChunks must be 0 or more", std::nullopt;
        f.afterChunks = n;
      } else {
        if (n < 1) return why = "chatFault.count must be 1 or more", std::nullopt;
        f.count = n;
      }
    } else {
      return why = "Unknown member chatFault." + key, std::nullopt;
    }
  }
  return Result(std::in_place, f);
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
  // Every value is checked before any is applied, so a refused request changes nothing.
  server.Post("/v1/test/faults", [&app](const Request& req, Response& res) {
    auto body = jsonBody(req, res);
    if (!body) return;
    std::vector<std::function<void()>> changes;
    for (const auto& [key, value] : body->items()) {
      if (key == "chatFault") {
        std::string why;
        auto fault = chatFaultFrom(value, why);
        if (!fault) return sendError(res, 400, "invalid_input", why, Json{{"field", key}});
        changes.push_back([&app, f = *fault] {
          std::lock_guard lock(app.faults.chatMutex);
          app.faults.chatFault = f;
        });
        continue;
      }
      if (!value.is_number_integer() || value.get<std::int64_t>() < 0)
        return sendError(res, 400, "invalid_input", key + " must be a whole number from 0",
                         Json{{"field", key}});
      const std::int64_t v = value.get<std::int64_t>();
      std::atomic<std::int64_t>* target = key == "delayMs"            ? &app.faults.delayMs
                                          : key == "failChunks"       ? &app.faults.failChunks
                                          : key == "failDictations"   ? &app.faults.failDictations
                                          : key == "dropAfterBytes"   ? &app.faults.dropAfterBytes
                                          : key == "ssePieceBytes"    ? &app.faults.ssePieceBytes
                                          : key == "chatPieceDelayMs" ? &app.faults.chatPieceDelayMs
                                          : key == "chatPerMinute"    ? &app.chatLimit.perMinute
                                                                      : nullptr;
      if (target) {
        changes.push_back([target, v] { *target = v; });
      } else if (key == "failChunksStatus") {
        if (v < 100 || v > 599)
          return sendError(res, 400, "invalid_input", "failChunksStatus is 100 to 599", Json{{"field", key}});
        changes.push_back([&app, v] { app.faults.failChunksStatus = static_cast<int>(v); });
      } else {
        return sendError(res, 400, "invalid_input", "Unknown fault " + key, Json{{"field", key}});
      }
    }
    for (const auto& change : changes) change();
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
  // The tasks sent to the signed-in user's local Asana account, oldest first; `?project=<gid>` keeps one
  // project's, `?project=none` those sent without a project.
  server.Get("/v1/test/asana/tasks", [&app](const Request& req, Response& res) {
    auto user = requireUser(app, req, res);
    if (!user) return;
    const bool filter = req.has_param("project");
    const std::string project = filter ? req.get_param_value("project") : "";
    const auto orNull = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json tasks = Json::array();
    for (const StoredAsanaTask& t : storedAsanaTasks(app, user->userId)) {
      if (filter && (project == "none" ? t.projectGid.has_value() : t.projectGid != project)) continue;
      tasks.push_back(Json{{"gid", t.gid},
                           {"name", t.name},
                           {"notes", t.notes},
                           {"dueOn", orNull(t.dueOn)},
                           {"assigneeGid", orNull(t.assigneeGid)},
                           {"assigneeName", orNull(t.assigneeName)},
                           {"workspaceGid", t.workspaceGid},
                           {"projectGid", orNull(t.projectGid)},
                           {"projectName", t.projectName},
                           {"meetingId", t.meetingId},
                           {"createdAt", isoTime(t.createdAt)}});
    }
    sendJson(res, 200, Json{{"tasks", tasks}});
  });
}

}  // namespace vocadra::service
