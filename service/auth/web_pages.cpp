// The service's small web site: "/", "/news" and the sign-in page "/auth" that the app opens in the
// browser. Plain HTML with inline styles, no scripts and no external resources. A finished sign-in sends
// the browser to vocadra://auth?state=…&token=…&refresh=… (state echoed from the query).
#include "auth/accounts.h"
#include "http/html.h"
#include "http/http_util.h"
#include "log.h"
#include "routes.h"

namespace vocadra::service {
namespace {

using httplib::Request;
using httplib::Response;

std::string param(const Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : "";
}

std::string hidden(const Request& req) {
  return "<input type=\"hidden\" name=\"state\" value=\"" + htmlEscape(param(req, "state")) +
         "\">"
         "<input type=\"hidden\" name=\"source\" value=\"" +
         htmlEscape(param(req, "source")) + "\">";
}

std::string query(const Request& req, const std::string& view) {
  std::string q = "?source=" + urlEncode(param(req, "source")) + "&state=" + urlEncode(param(req, "state"));
  if (!view.empty()) q += "&view=" + view;
  return q;
}

std::string signInForms(const Request& req, const std::string& error) {
  return "<h1>Вход в Vocadra</h1>" + (error.empty() ? "" : "<p class=\"err\">" + htmlEscape(error) + "</p>") +
         "<form method=\"post\" action=\"/auth/password\">" + hidden(req) +
         "<label for=\"e1\">Email</label><input id=\"e1\" name=\"email\" type=\"email\" required>"
         "<label for=\"p1\">Пароль</label><input id=\"p1\" name=\"password\" type=\"password\" "
         "minlength=\"8\" required>"
         "<button type=\"submit\">Войти</button></form><hr>"
         "<form method=\"post\" action=\"/auth/code/start\">" +
         hidden(req) +
         "<label for=\"e2\">Войти по коду из почты</label><input id=\"e2\" name=\"email\" type=\"email\" "
         "required>"
         "<button type=\"submit\">Получить код</button></form>"
         "<p class=\"note\"><a href=\"/auth" +
         htmlEscape(query(req, "reset")) + "\">Забыли пароль?</a></p>";
}

std::string codeForm(const Request& req, const std::string& action, const std::string& email,
                     bool withPassword, const std::string& error) {
  return "<h1>" + std::string(withPassword ? "Новый пароль" : "Код из почты") + "</h1>" +
         "<p class=\"note\">Мы отправили 6-значный код на " + htmlEscape(email) +
         ". (Этот сервис не шлёт писем: код записан в журнал сервиса.)</p>" +
         (error.empty() ? "" : "<p class=\"err\">" + htmlEscape(error) + "</p>") +
         "<form method=\"post\" action=\"" + action + "\">" + hidden(req) +
         "<input type=\"hidden\" name=\"email\" value=\"" + htmlEscape(email) + "\">" +
         "<label for=\"c\">Код</label><input id=\"c\" name=\"code\" inputmode=\"numeric\" maxlength=\"6\" "
         "required>" +
         (withPassword ? "<label for=\"p\">Новый пароль</label><input id=\"p\" name=\"password\" "
                         "type=\"password\" minlength=\"8\" required>"
                       : "") +
         "<button type=\"submit\">Продолжить</button></form>";
}

// What the pages say when the address or the account has had too many failed attempts (the app's own
// sign-in screen words rate_limited the same way).
constexpr const char* kTooManyAttempts = "Слишком много попыток. Попробуйте позже";

// Nothing when the client may try a password or code for `email` now; otherwise the seconds to wait,
// with Retry-After already set.
std::optional<std::int64_t> throttled(App& app, const Request& req, Response& res, const std::string& email,
                                      AuthThrottle::Secret secret) {
  const auto wait = app.authThrottle.retryAfter(req.remote_addr, email, secret);
  if (wait) res.set_header("Retry-After", std::to_string(*wait));
  return wait;
}

// Too many codes asked for the mailbox or from the client address within the hour.
constexpr const char* kTooManyCodes = "Слишком много кодов. Попробуйте позже";

bool codeRefused(App& app, const Request& req, Response& res, const std::string& email) {
  const auto wait = admitCode(app, req.remote_addr, email);
  if (wait) res.set_header("Retry-After", std::to_string(*wait));
  return wait.has_value();
}

constexpr auto kPassword = AuthThrottle::Secret::password;
constexpr auto kCode = AuthThrottle::Secret::code;

// Every hash slot busy (a flood of sign-ins): try again in a moment.
constexpr const char* kBusy = "Сервис временно недоступен. Попробуйте ещё раз";

void finishSignIn(App& app, const Request& req, Response& res, std::int64_t userId) {
  const Json tokens = issueSession(app, userId, "");
  const std::string target = "vocadra://auth?state=" + urlEncode(param(req, "state")) +
                             "&token=" + urlEncode(tokens["accessToken"]) +
                             "&refresh=" + urlEncode(tokens["refreshToken"]);
  res.status = 303;
  res.set_header("Location", target);
  res.set_header("Cache-Control", "no-store");
  res.set_content(htmlPage("Готово",
                           "<h1>Готово</h1><p>Возвращаемся в приложение… Если ничего не произошло, "
                           "<a href=\"" +
                               htmlEscape(target) + "\">откройте Vocadra</a>.</p>"),
                  "text/html; charset=utf-8");
}

}  // namespace

void addWebPages(App& app, httplib::Server& server) {
  server.Get("/", [](const Request&, Response& res) {
    sendHtmlPage(
        res, 200, "Голос в текст",
        "<h1>Vocadra</h1><p>Голос → чистый текст для нейросетей. Диктовка в любое приложение, записи "
        "созвонов "
        "с расшифровкой, конспектом и задачами.</p><p>Это справочный сервис распознавания для разработки и "
        "самостоятельного размещения.</p><p><a href=\"/news\">Что нового</a></p>");
  });
  server.Get("/news", [](const Request&, Response& res) {
    sendHtmlPage(res, 200, "Что нового",
                 "<h1>Что нового</h1><p>Справочный сервис Vocadra: вход по паролю и по коду, диктовка с "
                 "потоковым ответом, "
                 "записи встреч с расшифровкой по каналам, конспектом и задачами, профили маршрутизации и "
                 "обновления.</p>"
                 "<p><a href=\"/\">На главную</a></p>");
  });
  server.Get("/auth", [](const Request& req, Response& res) {
    if (param(req, "view") == "reset") {
      return sendHtmlPage(
          res, 200, "Сброс пароля",
          "<h1>Сброс пароля</h1><form method=\"post\" action=\"/auth/reset/start\">" + hidden(req) +
              "<label for=\"e\">Email</label><input id=\"e\" name=\"email\" type=\"email\" required>"
              "<button type=\"submit\">Получить код</button></form>"
              "<p class=\"note\"><a href=\"/auth" +
              htmlEscape(query(req, "")) + "\">Назад ко входу</a></p>");
    }
    sendHtmlPage(res, 200, "Вход", signInForms(req, ""));
  });
  server.Post("/auth/password", [&app](const Request& req, Response& res) {
    const std::string email = normalizeEmail(param(req, "email"));
    if (email.size() > kMaxEmailBytes)
      return sendHtmlPage(res, 400, "Вход", signInForms(req, "Проверьте email"));
    if (throttled(app, req, res, email, kPassword))
      return sendHtmlPage(res, 429, "Вход", signInForms(req, kTooManyAttempts));
    std::string hash;
    std::int64_t userId = 0;
    {
      auto lock = app.db.lock();
      auto q = app.db.query("SELECT id, password_hash FROM users WHERE email = ?", email);
      if (q.step()) userId = q.i64(0), hash = q.text(1);
    }
    const auto right =
        userId == 0 ? std::optional<bool>(false) : boundedVerify(app, hash, param(req, "password"));
    if (!right) return sendHtmlPage(res, 503, "Вход", signInForms(req, kBusy));
    if (!*right) {
      app.authThrottle.failed(req.remote_addr, email, kPassword);
      return sendHtmlPage(res, 401, "Вход", signInForms(req, "Неверный email или пароль"));
    }
    app.authThrottle.succeeded(email, kPassword);
    finishSignIn(app, req, res, userId);
  });
  server.Post("/auth/code/start", [&app](const Request& req, Response& res) {
    const std::string email = normalizeEmail(param(req, "email"));
    if (!validEmail(email)) return sendHtmlPage(res, 400, "Вход", signInForms(req, "Проверьте email"));
    if (codeRefused(app, req, res, email))
      return sendHtmlPage(res, 429, "Вход", signInForms(req, kTooManyCodes));
    sendCode(app, email, "signin");
    sendHtmlPage(res, 200, "Код из почты", codeForm(req, "/auth/code/complete", email, false, ""));
  });
  server.Post("/auth/code/complete", [&app](const Request& req, Response& res) {
    const std::string email = normalizeEmail(param(req, "email"));
    if (email.size() > kMaxEmailBytes)
      return sendHtmlPage(res, 400, "Вход", signInForms(req, "Проверьте email"));
    if (throttled(app, req, res, email, kCode))
      return sendHtmlPage(res, 429, "Код из почты",
                          codeForm(req, "/auth/code/complete", email, false, kTooManyAttempts));
    if (!checkCode(app, email, "signin", param(req, "code"))) {
      app.authThrottle.failed(req.remote_addr, email, kCode);
      return sendHtmlPage(res, 400, "Код из почты",
                          codeForm(req, "/auth/code/complete", email, false, "Неверный или устаревший код"));
    }
    app.authThrottle.succeeded(email, kCode);
    // A code proves the address: an unknown address gets a new account without a password, and an
    // account registered with this address but never proven now belongs to the address owner alone.
    auto userId = userByEmail(app, email);
    if (!userId) userId = createUser(app, email, "", true);
    if (!userId) userId = userByEmail(app, email);
    claimByAddress(app, *userId);
    finishSignIn(app, req, res, *userId);
  });
  server.Post("/auth/reset/start", [&app](const Request& req, Response& res) {
    const std::string email = normalizeEmail(param(req, "email"));
    if (!validEmail(email))
      return sendHtmlPage(res, 400, "Сброс пароля", signInForms(req, "Проверьте email"));
    // The same answers whether or not the address has an account, so the page does not reveal which exist.
    if (codeRefused(app, req, res, email))
      return sendHtmlPage(res, 429, "Сброс пароля", signInForms(req, kTooManyCodes));
    if (userByEmail(app, email)) sendCode(app, email, "reset");
    sendHtmlPage(res, 200, "Новый пароль", codeForm(req, "/auth/reset/complete", email, true, ""));
  });
  server.Post("/auth/reset/complete", [&app](const Request& req, Response& res) {
    const std::string email = normalizeEmail(param(req, "email"));
    const std::string password = param(req, "password");
    if (email.size() > kMaxEmailBytes)
      return sendHtmlPage(res, 400, "Сброс пароля", signInForms(req, "Проверьте email"));
    if (!validPassword(password))
      return sendHtmlPage(res, 400, "Новый пароль",
                          codeForm(req, "/auth/reset/complete", email, true, "Минимум 8 символов"));
    if (throttled(app, req, res, email, kCode))
      return sendHtmlPage(res, 429, "Новый пароль",
                          codeForm(req, "/auth/reset/complete", email, true, kTooManyAttempts));
    // Hashed before the code is used up, so that a busy service leaves the code for the next try.
    const auto hash = boundedHash(app, password);
    if (!hash)
      return sendHtmlPage(res, 503, "Новый пароль",
                          codeForm(req, "/auth/reset/complete", email, true, kBusy));
    const auto userId = userByEmail(app, email);
    if (!userId || !checkCode(app, email, "reset", param(req, "code"))) {
      app.authThrottle.failed(req.remote_addr, email, kCode);
      return sendHtmlPage(res, 400, "Новый пароль",
                          codeForm(req, "/auth/reset/complete", email, true, "Неверный или устаревший код"));
    }
    app.authThrottle.succeeded(email, kCode);
    claimByAddress(app, *userId);  // drops what a registrant who never proved the address linked to it
    {
      auto lock = app.db.lock();
      app.db.exec("UPDATE users SET password_hash = ? WHERE id = ?", *hash, *userId);
      app.db.exec("DELETE FROM sessions WHERE user_id = ?", *userId);  // a reset ends every other session
    }
    logLine("[auth] password reset for user " + std::to_string(*userId));
    finishSignIn(app, req, res, *userId);
  });
}

}  // namespace vocadra::service
