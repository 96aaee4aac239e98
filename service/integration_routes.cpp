// Asana and Google Drive links. Linking goes through the local link provider (integration_links.h): start
// hands the app the address of this service's own consent page, "Разрешить" there sends the browser back
// to the app with a link token, and finalize turns that token into a stored link. With --no-local-links
// start and finalize answer 503 "oauth_disabled", which the app shows as "not set up on the server".
#include "html.h"
#include "http_util.h"
#include "integration_links.h"
#include "log.h"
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
  // Where tasks went last is not recorded yet, so the sending dialog starts from the first workspace.
  return Json{{"connected", link.has_value()},
              {"asanaUserName", link ? Json(link->accountName) : Json(nullptr)},
              {"asanaUserEmail", link ? Json(link->accountEmail) : Json(nullptr)},
              {"needsReauth", link && link->needsReauth},
              {"asanaAutoPush", autoPush},
              {"lastWorkspaceGid", nullptr},
              {"lastProjectGid", nullptr},
              {"lastProjectName", nullptr}};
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

// Answers 409 not_connected and returns false unless the user's Asana link is usable.
bool requireAsana(App& app, std::int64_t userId, Response& res) {
  const auto link = storedLink(app, userId, LinkProvider::Asana);
  if (!link) return sendError(res, 409, "not_connected", "Asana is not connected"), false;
  if (link->needsReauth)
    return sendError(res, 409, "not_connected", "The Asana access has expired: link Asana again"), false;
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
                                 serviceOrigin(app, req) + consentPath(p) + "?ticket=" + urlEncode(ticket)}});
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
                 const auto& list = key == "projects" ? w->projects : key == "teams" ? w->teams : w->users;
                 sendJson(res, 200, Json{{key, items(list)}});
               }));
  }
  // Creating the tasks in the local workspaces is not built yet; say so rather than pretend.
  server.Post(
      "/v1/integrations/asana/tasks", authed([&app](const AuthUser& u, const Request&, Response& res) {
        if (!requireAsana(app, u.userId, res)) return;
        sendError(res, 501, "not_implemented", "Sending tasks to Asana is not available on this service yet");
      }));
}

}  // namespace vocadra::service
