#include <set>

#include "auth/accounts.h"
#include "auth/crypto.h"
#include "http/http_util.h"
#include "routes.h"

namespace vocadra::service {
namespace {

using httplib::Request;
using httplib::Response;

constexpr const char* kColumns =
    "id, name, is_default, sort_order, storage_mode, asana_auto_push, asana_project_mode, "
    "asana_workspace_gid, "
    "asana_project_gid, asana_project_name, asana_new_project_name, asana_team_gid";

Json profileFrom(const Statement& q) {
  auto opt = [&](int c) { return q.isNull(c) ? Json(nullptr) : Json(q.text(c)); };
  return Json{{"id", q.text(0)},
              {"name", q.text(1)},
              {"isDefault", q.i64(2) != 0},
              {"sortOrder", q.i64(3)},
              {"storageMode", q.text(4)},
              {"asanaAutoPush", q.i64(5) != 0},
              {"asanaProjectMode", q.text(6)},
              {"asanaWorkspaceGid", opt(7)},
              {"asanaProjectGid", opt(8)},
              {"asanaProjectName", opt(9)},
              {"asanaNewProjectName", opt(10)},
              {"asanaTeamGid", opt(11)}};
}

std::optional<Json> loadProfile(App& app, std::int64_t userId, const std::string& id) {
  auto q = app.db.query(std::string("SELECT ") + kColumns + " FROM profiles WHERE id = ? AND user_id = ?", id,
                        userId);
  if (!q.step()) return std::nullopt;
  return profileFrom(q);
}

bool reservedName(const std::string& key) {
  static const std::set<std::string> reserved = {"default",     "по умолчанию", "none",
                                                 "без профиля", "все",          "all"};
  return reserved.count(key) > 0;
}

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Checks a new name for the user's profiles; answers and returns false when it cannot be used.
bool checkName(App& app, std::int64_t userId, const std::string& name, const std::string& exceptId,
               Response& res) {
  if (name.empty() || codePoints(name) > 80) {
    sendError(res, 400, "invalid_input", "The name must have 1 to 80 characters", Json{{"field", "name"}});
    return false;
  }
  const std::string key = lowerText(name);
  if (reservedName(key)) {
    sendError(res, 400, "profile_name_reserved", "This name is reserved");
    return false;
  }
  auto q = app.db.query("SELECT 1 FROM profiles WHERE user_id = ? AND name_key = ? AND id != ?", userId, key,
                        exceptId);
  if (q.step()) {
    sendError(res, 409, "profile_name_taken", "A profile with this name exists");
    return false;
  }
  return true;
}

// Applies the changed fields of a PATCH (or of a POST's extra fields); answers and returns false on a bad
// value. Hold the Db lock and a transaction.
bool applyFields(App& app, std::int64_t userId, const std::string& id, const Json& body, bool isDefaultNow,
                 Response& res) {
  auto setText = [&](const char* column, const std::string& value) {
    app.db.exec(std::string("UPDATE profiles SET ") + column + " = ? WHERE id = ?", value, id);
  };
  // Column names come from this fixed table, never from the request.
  static const std::vector<std::pair<const char*, const char*>> nullableText = {
      {"asanaWorkspaceGid", "asana_workspace_gid"},
      {"asanaProjectGid", "asana_project_gid"},
      {"asanaProjectName", "asana_project_name"},
      {"asanaNewProjectName", "asana_new_project_name"},
      {"asanaTeamGid", "asana_team_gid"}};
  for (const auto& [key, value] : body.items()) {
    if (key == "name") {
      if (!value.is_string())
        return sendError(res, 400, "invalid_input", "name must be text", Json{{"field", key}}), false;
      const std::string name = trimmed(value.get<std::string>());
      if (!checkName(app, userId, name, id, res)) return false;
      app.db.exec("UPDATE profiles SET name = ?, name_key = ? WHERE id = ?", name, lowerText(name), id);
    } else if (key == "storageMode") {
      if (value != "LOCAL" && value != "DRIVE" && value != "BOTH")
        return sendError(res, 400, "invalid_input", "storageMode must be LOCAL, DRIVE or BOTH",
                         Json{{"field", key}}),
               false;
      setText("storage_mode", value.get<std::string>());
    } else if (key == "asanaProjectMode") {
      if (value != "EXISTING" && value != "CREATE_NEW")
        return sendError(res, 400, "invalid_input", "asanaProjectMode must be EXISTING or CREATE_NEW",
                         Json{{"field", key}}),
               false;
      setText("asana_project_mode", value.get<std::string>());
    } else if (key == "asanaAutoPush") {
      if (!value.is_boolean())
        return sendError(res, 400, "invalid_input", "asanaAutoPush must be true or false",
                         Json{{"field", key}}),
               false;
      app.db.exec("UPDATE profiles SET asana_auto_push = ? WHERE id = ?", value.get<bool>(), id);
    } else if (key == "sortOrder") {
      if (!value.is_number_integer())
        return sendError(res, 400, "invalid_input", "sortOrder must be a whole number", Json{{"field", key}}),
               false;
      app.db.exec("UPDATE profiles SET sort_order = ? WHERE id = ?", value.get<std::int64_t>(), id);
    } else if (key == "isDefault") {
      if (!value.is_boolean())
        return sendError(res, 400, "invalid_input", "isDefault must be true or false", Json{{"field", key}}),
               false;
      if (value.get<bool>() && !isDefaultNow) {
        app.db.exec("UPDATE profiles SET is_default = 0 WHERE user_id = ?", userId);
        app.db.exec("UPDATE profiles SET is_default = 1 WHERE id = ?", id);
      } else if (!value.get<bool>() && isDefaultNow) {
        return sendError(res, 409, "profile_default_conflict",
                         "A user always has a default profile: make another profile the default instead"),
               false;
      }
    } else if (key == "id") {
      continue;
    } else {
      bool known = false;
      for (const auto& [field, column] : nullableText) {
        if (key != field) continue;
        known = true;
        if (!value.is_null() && !value.is_string())
          return sendError(res, 400, "invalid_input", key + " must be text or null", Json{{"field", key}}),
                 false;
        app.db.exec(std::string("UPDATE profiles SET ") + column + " = ? WHERE id = ?",
                    value.is_null() ? std::optional<std::string>()
                                    : std::optional<std::string>(value.get<std::string>()),
                    id);
      }
      if (!known)
        return sendError(res, 400, "invalid_input", "Unknown field " + key, Json{{"field", key}}), false;
    }
  }
  return true;
}

void listProfiles(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  auto lock = app.db.lock();
  auto q = app.db.query(std::string("SELECT ") + kColumns +
                            " FROM profiles WHERE user_id = ? ORDER BY sort_order, created_at, id",
                        user->userId);
  Json profiles = Json::array();
  Json defaultId = nullptr;
  while (q.step()) {
    Json p = profileFrom(q);
    if (p["isDefault"].get<bool>()) defaultId = p["id"];
    profiles.push_back(std::move(p));
  }
  sendJson(res, 200, Json{{"profiles", profiles}, {"defaultProfileId", defaultId}});
}

void createProfile(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  if (!body->contains("name") || !body->at("name").is_string())
    return sendError(res, 400, "invalid_input", "name is required", Json{{"field", "name"}});
  const std::string name = trimmed(body->at("name").get<std::string>());
  auto lock = app.db.lock();
  Transaction tx(app.db);
  if (!checkName(app, user->userId, name, "", res)) return;
  auto order =
      app.db.query("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM profiles WHERE user_id = ?", user->userId);
  order.step();
  const std::string id = "p_" + randomHex(12);
  app.db.exec(
      "INSERT INTO profiles (id, user_id, name, name_key, is_default, sort_order, created_at) VALUES (?, ?, "
      "?, ?, 0, ?, ?)",
      id, user->userId, name, lowerText(name), order.i64(0), nowSeconds());
  Json rest = *body;
  rest.erase("name");
  if (!applyFields(app, user->userId, id, rest, false, res)) return;
  tx.commit();
  sendJson(res, 201, *loadProfile(app, user->userId, id));
}

void updateProfile(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  const std::string id = req.matches[1];
  auto lock = app.db.lock();
  Transaction tx(app.db);
  auto current = loadProfile(app, user->userId, id);
  if (!current) return sendError(res, 404, "profile_not_found", "No such routing profile");
  if (!applyFields(app, user->userId, id, *body, current->at("isDefault").get<bool>(), res)) return;
  tx.commit();
  sendJson(res, 200, *loadProfile(app, user->userId, id));
}

void deleteProfile(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  const std::string id = req.matches[1];
  auto lock = app.db.lock();
  auto current = loadProfile(app, user->userId, id);
  if (!current) return sendError(res, 404, "profile_not_found", "No such routing profile");
  if (current->at("isDefault").get<bool>())
    return sendError(res, 409, "profile_default_conflict", "The default profile cannot be deleted");
  app.db.exec("DELETE FROM profiles WHERE id = ?", id);
  sendNoContent(res);
}

}  // namespace

void addProfileRoutes(App& app, httplib::Server& server) {
  // Any id reaches the handlers, so one that was never issued is "profile_not_found" like any other
  // unknown id; it is only ever bound as a value.
  const std::string one = "/v1/profiles/([^/]{1,200})";
  server.Get("/v1/profiles", [&app](const Request& req, Response& res) { listProfiles(app, req, res); });
  server.Post("/v1/profiles", [&app](const Request& req, Response& res) { createProfile(app, req, res); });
  server.Patch(one, [&app](const Request& req, Response& res) { updateProfile(app, req, res); });
  server.Delete(one, [&app](const Request& req, Response& res) { deleteProfile(app, req, res); });
}

}  // namespace vocadra::service
