// Asana and Google Drive links. Linking goes through the local link provider (integration_links.h): start
// hands the app the address of this service's own consent page, "Разрешить" there sends the browser back
// to the app with a link token, and finalize turns that token into a stored link. With --no-local-links
// start and finalize answer 503 "oauth_disabled", which the app shows as "not set up on the server".
#include "http/html.h"
#include "http/http_util.h"
#include "integrations/integration_links.h"
#include "log.h"
#include "meetings/meeting_store.h"
#include "routes.h"

namespace vocadra::service {
namespace {

using httplib::Request;
using httplib::Response;

constexpr LinkProvider kProviders[] = {LinkProvider::Asana, LinkProvider::Drive};

Json asanaLink(App& app, std::int64_t userId) {
  bool autoPush = false;
  {
    auto lock = app.db.lock();
    auto q = app.db.query("SELECT asana_auto_push FROM users WHERE id = ?", userId);
    if (q.step()) autoPush = q.i64(0) != 0;
  }
  const auto link = storedLink(app, userId, LinkProvider::Asana);
  // Where tasks went last: the start values of the next sending.
  const auto last = link ? lastAsanaPlace(app, userId) : std::nullopt;
  const auto orNull = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"connected", link.has_value()},
              {"asanaUserName", link ? Json(link->accountName) : Json(nullptr)},
              {"asanaUserEmail", link ? Json(link->accountEmail) : Json(nullptr)},
              {"needsReauth", link && link->needsReauth},
              {"asanaAutoPush", autoPush},
              {"lastWorkspaceGid", last ? Json(last->workspaceGid) : Json(nullptr)},
              {"lastProjectGid", last ? orNull(last->projectGid) : Json(nullptr)},
              {"lastProjectName", last ? orNull(last->projectName) : Json(nullptr)}};
}

Json driveLink(App& app, std::int64_t userId) {
  const auto link = storedLink(app, userId, LinkProvider::Drive);
  return Json{{"connected", link.has_value()},
              {"googleName", link ? Json(link->accountName) : Json(nullptr)},
              {"googleEmail", link ? Json(link->accountEmail) : Json(nullptr)},
              {"needsReauth", link && link->needsReauth}};
}

Json linkJson(App& app, std::int64_t userId, LinkProvider p) {
  return p == LinkProvider::Asana ? asanaLink(app, userId) : driveLink(app, userId);
}

void oauthDisabled(Response& res, LinkProvider p) {
  sendError(res, 503, "oauth_disabled",
            std::string(providerTitle(p)) + " linking is not configured on this service");
}

// Answers 409 not_connected and returns false unless the user's Asana link is usable. The sending dialog
// shows the message, so it is in Russian.
bool requireAsana(App& app, std::int64_t userId, Response& res) {
  const auto link = storedLink(app, userId, LinkProvider::Asana);
  if (!link) return sendError(res, 409, "not_connected", "Asana не подключена"), false;
  if (link->needsReauth)
    return sendError(res, 409, "not_connected", "Доступ к Asana истёк — подключите её заново"), false;
  return true;
}

Json items(const std::vector<AsanaItem>& list) {
  Json out = Json::array();
  for (const auto& i : list) out.push_back(Json{{"gid", i.gid}, {"name", i.name}});
  return out;
}

std::string consentPath(LinkProvider p) {
  return std::string("/integrations/") + providerSlug(p) + "/consent";
}

// What the outside service would be allowed to do, for the consent page.
const char* consentPurpose(LinkProvider p) {
  return p == LinkProvider::Asana ? "отправлять в Asana задачи из созвонов и встреч"
                                  : "хранить записи созвонов, расшифровки и конспекты в вашем Google Drive";
}

// Consent pages carry a live ticket: keep them out of caches, referrers and frames.
void consentHeaders(Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
}

void badTicketPage(Response& res, LinkProvider p) {
  consentHeaders(res);
  sendHtmlPage(res, 400, "Ссылка недействительна",
               "<h1>Ссылка недействительна</h1><p class=\"err\">Ссылка для подключения " +
                   std::string(providerTitle(p)) +
                   " уже использована, устарела или неизвестна.</p>"
                   "<p>Начните подключение заново в приложении Vocadra (Настройки → Интеграции).</p>");
}

void consentPage(App& app, LinkProvider p, const Request& req, Response& res) {
  const std::string ticket = req.has_param("ticket") ? req.get_param_value("ticket") : "";
  const auto grant = peekConsentTicket(app, ticket, p);
  if (!grant) return badTicketPage(res, p);
  const std::string title = providerTitle(p);
  consentHeaders(res);
  sendHtmlPage(res, 200, "Подключение " + title,
               "<h1>Подключение " + title + "</h1><p>Vocadra просит разрешение " + consentPurpose(p) +
                   ".</p><p>Аккаунт Vocadra: <b>" + htmlEscape(grant->email) +
                   "</b></p>"
                   "<p class=\"note\">Это локальная замена страницы входа " +
                   title + ": справочный сервис не обращается к " + title +
                   " и подключает локальный аккаунт " + title +
                   " с вашим адресом.</p><form method=\"post\" action=\"" + consentPath(p) +
                   "\"><input type=\"hidden\" name=\"ticket\" value=\"" + htmlEscape(ticket) +
                   "\"><button type=\"submit\" name=\"decision\" value=\"allow\">Разрешить</button>"
                   "<button type=\"submit\" class=\"secondary\" name=\"decision\" "
                   "value=\"cancel\">Отмена</button></form>");
}

void consentDecision(App& app, LinkProvider p, const Request& req, Response& res) {
  const std::string decision = req.has_param("decision") ? req.get_param_value("decision") : "";
  if (decision != "allow" && decision != "cancel") {
    consentHeaders(res);
    return sendHtmlPage(res, 400, "Ошибка", "<h1>Ошибка</h1><p class=\"err\">Неизвестное действие.</p>");
  }
  // Either answer uses the ticket up: a cancelled request cannot be allowed later from the same page.
  const auto grant = takeConsentTicket(app, req.has_param("ticket") ? req.get_param_value("ticket") : "", p);
  if (!grant) return badTicketPage(res, p);
  const std::string title = providerTitle(p);
  consentHeaders(res);
  if (decision == "cancel") {
    return sendHtmlPage(res, 200, "Подключение отменено",
                        "<h1>Подключение отменено</h1><p>" + title +
                            " не подключён к Vocadra. Эту вкладку можно закрыть.</p>");
  }
  const std::string link = issueLinkToken(app, grant->userId, p);
  const std::string target = std::string("vocadra://") + providerSlug(p) +
                             "-connected?state=" + urlEncode(grant->appState) + "&link=" + urlEncode(link);
  logLine(std::string("[link] ") + providerSlug(p) + " consent given by user " +
          std::to_string(grant->userId));
  res.status = 303;
  res.set_header("Location", target);
  res.set_content(htmlPage("Готово",
                           "<h1>Готово</h1><p>Возвращаемся в приложение… Если ничего не произошло, "
                           "<a href=\"" +
                               htmlEscape(target) + "\">откройте Vocadra</a>.</p>"),
                  "text/html; charset=utf-8");
}

constexpr std::size_t kMaxTasks = 100;
constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxTextBytes = 16 * 1024;

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A record's task as the app sends it ({title, description, ownerHint, dueOn, importance, quote,
// confidence}, or only a title for an action item) turned into an Asana task. Fills `field` and gives
// nothing when the task is not usable.
std::optional<AsanaTaskDraft> taskDraft(const Json& task, std::size_t index, std::string& field) {
  const std::string at = "tasks[" + std::to_string(index) + "]";
  field = at;
  if (!task.is_object()) return std::nullopt;
  bool bad = false;
  const auto text = [&](const char* key) {
    auto v = optString(task, key, bad);
    if (bad || (v && v->size() > kMaxTextBytes)) {
      if (field == at) field = at + "." + key;
      bad = true;
    }
    return v ? trimmed(*v) : std::string();
  };
  const std::string title = text("title");
  const std::string description = text("description");
  const std::string owner = text("ownerHint");
  const std::string due = text("dueOn");
  const std::string importance = text("importance");
  const std::string quote = text("quote");
  if (bad) return std::nullopt;
  if (title.empty() || title.size() > kMaxNameBytes) {
    field = at + ".title";
    return std::nullopt;
  }
  AsanaTaskDraft draft{title, {}, std::nullopt, std::nullopt};
  // Asana has no place for the rest of the task, so it goes into the notes under the description.
  std::string extra;
  const auto add = [&extra](const std::string& line) { extra += (extra.empty() ? "" : "\n") + line; };
  if (!quote.empty()) add("«" + quote + "»");
  if (!owner.empty()) add("Исполнитель по записи: " + owner);
  if (!importance.empty() && importance != "normal") add("Важность: " + importance);
  if (validDate(due))
    draft.dueOn = due;
  else if (!due.empty())
    add("Срок: " + due);
  draft.notes = description.empty() ? extra : extra.empty() ? description : description + "\n\n" + extra;
  return draft;
}

// The app shows the message of a failed send as it is, so these are written for the user.
void invalidTasks(Response& res, const std::string& message, const std::string& field) {
  sendError(res, 400, "invalid_input", message, Json{{"field", field}});
}

// POST /v1/integrations/asana/tasks: a record's tasks into a project of the linked account (an existing
// one, a new one, or none: the assignee's own tasks).
void sendTasks(App& app, const AuthUser& u, const Request& req, Response& res) {
  if (!requireAsana(app, u.userId, res)) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  bool bad = false;
  const std::string meetingId = optString(*body, "meetingId", bad).value_or("");
  if (bad || meetingId.empty() || meetingId.size() > 64)
    return invalidTasks(res, "Не указана запись, из которой отправляются задачи", "meetingId");
  const std::string workspaceGid = optString(*body, "workspaceGid", bad).value_or("");
  if (bad || workspaceGid.empty()) return invalidTasks(res, "Не выбран workspace Asana", "workspaceGid");

  const auto projectGid = optString(*body, "projectGid", bad);
  if (bad) return invalidTasks(res, "Неверный запрос: projectGid должен быть текстом", "projectGid");
  const auto newProjectName = optString(*body, "newProjectName", bad);
  if (bad) return invalidTasks(res, "Неверный запрос: newProjectName должен быть текстом", "newProjectName");
  const auto teamGid = optString(*body, "teamGid", bad);
  if (bad) return invalidTasks(res, "Неверный запрос: teamGid должен быть текстом", "teamGid");
  const bool noProject = optBool(*body, "noProject", bad).value_or(false);
  if (bad) return invalidTasks(res, "Неверный запрос: noProject должен быть true или false", "noProject");
  const auto assigneeGid = optString(*body, "assigneeGid", bad);
  if (bad) return invalidTasks(res, "Неверный запрос: assigneeGid должен быть текстом", "assigneeGid");
  if (int(projectGid.has_value()) + int(newProjectName.has_value()) + int(noProject) != 1)
    return invalidTasks(res, "Выберите что-то одно: проект, новый проект или «Мои задачи»", "projectGid");
  if (newProjectName && (isBlank(*newProjectName) || trimmed(*newProjectName).size() > kMaxNameBytes))
    return invalidTasks(res, "Введите название нового проекта", "newProjectName");

  const Json list = body->value("tasks", Json());
  if (!list.is_array() || list.empty() || list.size() > kMaxTasks)
    return invalidTasks(res, "За один раз можно отправить от 1 до " + std::to_string(kMaxTasks) + " задач",
                        "tasks");
  std::vector<AsanaTaskDraft> drafts;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string field;
    auto draft = taskDraft(list[i], i, field);
    if (!draft)
      return invalidTasks(res, "У каждой задачи должно быть название, остальные поля — текст", field);
    drafts.push_back(std::move(*draft));
  }

  {
    auto lock = app.db.lock();
    auto q = app.db.query("SELECT 1 FROM meetings WHERE id = ? AND user_id = ?", meetingId, u.userId);
    if (!q.step()) return sendError(res, 404, "not_found", "Запись не найдена", Json{{"field", "meetingId"}});
  }
  const AsanaWorkspace* w = findLocalAsanaWorkspace(workspaceGid);
  if (!w)
    return sendError(res, 404, "not_found", "Workspace не найден в Asana", Json{{"field", "workspaceGid"}});
  AsanaTarget target{workspaceGid, std::nullopt, std::nullopt, std::nullopt};
  if (projectGid) {
    const auto projects = asanaProjects(app, u.userId, *w);
    const AsanaItem* p = findAsanaItem(projects, *projectGid);
    if (!p)
      return sendError(res, 404, "not_found", "Проект не найден в этом workspace",
                       Json{{"field", "projectGid"}});
    target.project = *p;
  }
  if (newProjectName) {
    target.newProjectName = trimmed(*newProjectName);
    // As at Asana, a project of a workspace that has teams belongs to one of them.
    if (teamGid && !findAsanaItem(w->teams, *teamGid))
      return sendError(res, 404, "not_found", "Команда не найдена в этом workspace",
                       Json{{"field", "teamGid"}});
    if (!teamGid && !w->teams.empty())
      return invalidTasks(res, "Выберите команду для нового проекта", "teamGid");
    target.teamGid = teamGid;
  }
  if (assigneeGid && !findAsanaItem(w->users, *assigneeGid))
    return sendError(res, 404, "not_found", "Исполнитель не найден в этом workspace",
                     Json{{"field", "assigneeGid"}});
  // Without a project the tasks are someone's own: the chosen assignee's, else the account's.
  const std::optional<std::string> assignee = assigneeGid ? assigneeGid
                                              : noProject
                                                  ? std::optional<std::string>(localAsanaAccount().gid)
                                                  : std::nullopt;
  for (AsanaTaskDraft& d : drafts) d.assigneeGid = assignee;

  const AsanaSent sent = storeAsanaTasks(app, u.userId, meetingId, target, drafts);
  logLine("[asana] " + std::to_string(sent.tasks.size()) + " task(s) for user " + std::to_string(u.userId));
  Json created = Json::array();
  for (const AsanaItem& t : sent.tasks) created.push_back(Json{{"gid", t.gid}, {"name", t.name}});
  sendJson(res, 200,
           Json{{"projectName", sent.project ? sent.project->name : std::string(kMyTasksName)},
                {"projectGid", sent.project ? Json(sent.project->gid) : Json(nullptr)},
                {"workspaceGid", workspaceGid},
                {"tasks", created}});
}

}  // namespace

void addIntegrationRoutes(App& app, httplib::Server& server) {
  auto authed = [&app](std::function<void(const AuthUser&, const Request&, Response&)> h) {
    return [&app, h](const Request& req, Response& res) {
      if (auto user = requireUser(app, req, res)) h(*user, req, res);
    };
  };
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
  for (const LinkProvider p : kProviders) {
    const std::string base = std::string("/v1/integrations/") + providerSlug(p);
    server.Get(base, authed([&app, p](const AuthUser& u, const Request&, Response& res) {
                 sendJson(res, 200, linkJson(app, u.userId, p));
               }));
    server.Post(base + "/start", authed([&app, p](const AuthUser& u, const Request& req, Response& res) {
                  if (!app.options.localLinks) return oauthDisabled(res, p);
                  auto body = jsonBody(req, res);
                  if (!body) return;
                  bool bad = false;
                  const auto state = optString(*body, "appState", bad);
                  if (!state || !validAppState(*state))
                    return sendError(res, 400, "invalid_input",
                                     "appState must be 8 to 128 letters, digits, '_' or '-'",
                                     Json{{"field", "appState"}});
                  const std::string ticket = issueConsentTicket(app, u.userId, p, *state);
                  sendJson(res, 200,
                           Json{{"authorizeUrl",
                                 serviceOrigin(app) + consentPath(p) + "?ticket=" + urlEncode(ticket)}});
                }));
    server.Post(
        base + "/finalize", authed([&app, p](const AuthUser& u, const Request& req, Response& res) {
          if (!app.options.localLinks) return oauthDisabled(res, p);
          auto body = jsonBody(req, res);
          if (!body) return;
          bool bad = false;
          const auto token = optString(*body, "linkToken", bad);
          if (!token || token->empty())
            return sendError(res, 400, "invalid_input", "linkToken is required",
                             Json{{"field", "linkToken"}});
          if (!takeLinkToken(app, *token, u.userId, p))
            return sendError(res, 400, "invalid_link",
                             "The link token is unknown, used, expired or not for this account");
          saveLink(app, u.userId, p, localAccountName(p), u.email);
          logLine(std::string("[link] ") + providerSlug(p) + " linked for user " + std::to_string(u.userId));
          sendJson(res, 200, linkJson(app, u.userId, p));
        }));
    server.Post(base + "/disconnect", authed([&app, p](const AuthUser& u, const Request&, Response& res) {
                  removeLink(app, u.userId, p);
                  sendNoContent(res);
                }));
    server.Get(consentPath(p),
               [&app, p](const Request& req, Response& res) { consentPage(app, p, req, res); });
    server.Post(consentPath(p),
                [&app, p](const Request& req, Response& res) { consentDecision(app, p, req, res); });
  }
  server.Get("/v1/integrations/asana/workspaces",
             authed([&app](const AuthUser& u, const Request&, Response& res) {
               if (!requireAsana(app, u.userId, res)) return;
               std::vector<AsanaItem> list;
               for (const auto& w : localAsanaWorkspaces()) list.push_back(w.workspace);
               sendJson(res, 200, Json{{"workspaces", items(list)}});
             }));
  for (const char* what : {"projects", "teams", "users"}) {
    const std::string key = what;
    server.Get("/v1/integrations/asana/" + key,
               authed([&app, key](const AuthUser& u, const Request& req, Response& res) {
                 if (!requireAsana(app, u.userId, res)) return;
                 const std::string gid = req.has_param("workspace") ? req.get_param_value("workspace") : "";
                 if (gid.empty())
                   return sendError(res, 400, "invalid_input", "workspace is required",
                                    Json{{"field", "workspace"}});
                 const AsanaWorkspace* w = findLocalAsanaWorkspace(gid);
                 if (!w) return sendError(res, 404, "not_found", "No such Asana workspace");
                 const auto list = key == "projects" ? asanaProjects(app, u.userId, *w)
                                   : key == "teams"  ? w->teams
                                                     : w->users;
                 sendJson(res, 200, Json{{key, items(list)}});
               }));
  }
  server.Post("/v1/integrations/asana/tasks", authed([&app](const AuthUser& u, const Request& req,
                                                            Response& res) { sendTasks(app, u, req, res); }));
}

}  // namespace vocadra::service
