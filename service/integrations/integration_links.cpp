#include "integrations/integration_links.h"

#include "auth/crypto.h"
#include "http/http_util.h"
#include "storage/db.h"

namespace vocadra::service {
namespace {

constexpr const char* kTicket = "ticket";
constexpr const char* kLinkToken = "link";

std::string issueGrant(App& app, const char* kind, const char* prefix, std::int64_t userId, LinkProvider p,
                       const std::optional<std::string>& appState) {
  const std::string secret = randomToken(prefix);
  const std::int64_t now = nowSeconds();
  auto lock = app.db.lock();
  app.db.exec("DELETE FROM link_grants WHERE expires_at <= ?", now);
  app.db.exec(
      "INSERT INTO link_grants (hash, kind, user_id, provider, app_state, expires_at) VALUES (?, ?, ?, ?, ?, "
      "?)",
      secretHash(secret), kind, userId, providerSlug(p), appState, now + app.options.linkTtlSeconds);
  return secret;
}

std::optional<ConsentTicket> findTicket(App& app, const std::string& ticket, LinkProvider p, bool consume) {
  if (ticket.empty() || ticket.size() > 200) return std::nullopt;
  const std::string hash = secretHash(ticket);
  auto lock = app.db.lock();
  auto q = app.db.query(
      "SELECT g.user_id, u.email, g.app_state FROM link_grants g JOIN users u ON u.id = g.user_id "
      "WHERE g.hash = ? AND g.kind = ? AND g.provider = ? AND g.expires_at > ?",
      hash, kTicket, providerSlug(p), nowSeconds());
  if (!q.step()) return std::nullopt;
  ConsentTicket out{q.i64(0), q.text(1), q.text(2)};
  if (consume && app.db.exec("DELETE FROM link_grants WHERE hash = ?", hash) != 1) return std::nullopt;
  return out;
}

}  // namespace

const char* providerSlug(LinkProvider p) {
  return p == LinkProvider::Asana ? "asana" : "google-drive";
}

const char* providerTitle(LinkProvider p) {
  return p == LinkProvider::Asana ? "Asana" : "Google Drive";
}

std::optional<LinkProvider> providerFromSlug(std::string_view slug) {
  if (slug == "asana") return LinkProvider::Asana;
  if (slug == "google-drive") return LinkProvider::Drive;
  return std::nullopt;
}

const char* localAccountName(LinkProvider p) {
  return p == LinkProvider::Asana ? "Local Asana user" : "Local Google user";
}

std::optional<StoredLink> storedLink(App& app, std::int64_t userId, LinkProvider p) {
  auto lock = app.db.lock();
  auto q = app.db.query(
      "SELECT account_name, account_email, needs_reauth FROM integration_links WHERE user_id = ? AND "
      "provider "
      "= ?",
      userId, providerSlug(p));
  if (!q.step()) return std::nullopt;
  return StoredLink{q.text(0), q.text(1), q.i64(2) != 0};
}

void saveLink(App& app, std::int64_t userId, LinkProvider p, const std::string& name,
              const std::string& email) {
  auto lock = app.db.lock();
  app.db.exec(
      "INSERT INTO integration_links (user_id, provider, account_name, account_email, needs_reauth, "
      "linked_at) "
      "VALUES (?, ?, ?, ?, 0, ?) ON CONFLICT (user_id, provider) DO UPDATE SET account_name = "
      "excluded.account_name, account_email = excluded.account_email, needs_reauth = 0, linked_at = "
      "excluded.linked_at",
      userId, providerSlug(p), name, email, nowSeconds());
}

void removeLink(App& app, std::int64_t userId, LinkProvider p) {
  auto lock = app.db.lock();
  app.db.exec("DELETE FROM integration_links WHERE user_id = ? AND provider = ?", userId, providerSlug(p));
  if (p == LinkProvider::Asana) app.db.exec("DELETE FROM asana_last_place WHERE user_id = ?", userId);
}

bool setNeedsReauth(App& app, std::int64_t userId, LinkProvider p, bool value) {
  auto lock = app.db.lock();
  return app.db.exec("UPDATE integration_links SET needs_reauth = ? WHERE user_id = ? AND provider = ?",
                     value, userId, providerSlug(p)) == 1;
}

bool validAppState(std::string_view state) {
  if (state.size() < 8 || state.size() > 128) return false;
  for (char c : state) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string issueConsentTicket(App& app, std::int64_t userId, LinkProvider p, const std::string& appState) {
  return issueGrant(app, kTicket, "vct_", userId, p, appState);
}

std::optional<ConsentTicket> peekConsentTicket(App& app, const std::string& ticket, LinkProvider p) {
  return findTicket(app, ticket, p, false);
}

std::optional<ConsentTicket> takeConsentTicket(App& app, const std::string& ticket, LinkProvider p) {
  return findTicket(app, ticket, p, true);
}

std::string issueLinkToken(App& app, std::int64_t userId, LinkProvider p) {
  return issueGrant(app, kLinkToken, "vlk_", userId, p, std::nullopt);
}

bool takeLinkToken(App& app, const std::string& token, std::int64_t userId, LinkProvider p) {
  if (token.empty() || token.size() > 200) return false;
  auto lock = app.db.lock();
  return app.db.exec(
             "DELETE FROM link_grants WHERE hash = ? AND kind = ? AND user_id = ? AND provider = ? AND "
             "expires_at > ?",
             secretHash(token), kLinkToken, userId, providerSlug(p), nowSeconds()) == 1;
}

const std::vector<AsanaWorkspace>& localAsanaWorkspaces() {
  // Gids are decimal strings, as Asana's are. The account itself is a member of both workspaces.
  static const std::vector<AsanaWorkspace> all = {
      {{"1207300000000001", "Vocadra Team"},
       {{"1207300000000101", "Запуск продукта"},
        {"1207300000000102", "Маркетинг"},
        {"1207300000000103", "Поддержка клиентов"}},
       {{"1207300000000201", "Разработка"}, {"1207300000000202", "Дизайн"}},
       {{"1207300000000301", "Local Asana user"},
        {"1207300000000302", "Анна Смирнова"},
        {"1207300000000303", "Иван Петров"},
        {"1207300000000304", "Maria Lopez"}}},
      {{"1207300000000002", "Личное"},
       {{"1207300000000111", "Дом"}, {"1207300000000112", "Учёба"}},
       {{"1207300000000211", "Семья"}},
       {{"1207300000000301", "Local Asana user"}, {"1207300000000311", "Ольга Кузнецова"}}},
  };
  return all;
}

const AsanaWorkspace* findLocalAsanaWorkspace(std::string_view gid) {
  for (const auto& w : localAsanaWorkspaces())
    if (w.workspace.gid == gid) return &w;
  return nullptr;
}

const AsanaItem* findAsanaItem(const std::vector<AsanaItem>& list, std::string_view gid) {
  for (const auto& i : list)
    if (i.gid == gid) return &i;
  return nullptr;
}

const AsanaItem& localAsanaAccount() {
  static const AsanaItem me{"1207300000000301", localAccountName(LinkProvider::Asana)};
  return me;
}

std::vector<AsanaItem> asanaProjects(App& app, std::int64_t userId, const AsanaWorkspace& w) {
  std::vector<AsanaItem> out = w.projects;
  auto lock = app.db.lock();
  auto q = app.db.query(
      "SELECT gid, name FROM asana_projects WHERE user_id = ? AND workspace_gid = ? ORDER BY created_at, "
      "rowid",
      userId, w.workspace.gid);
  while (q.step()) out.push_back({q.text(0), q.text(1)});
  return out;
}

AsanaSent storeAsanaTasks(App& app, std::int64_t userId, const std::string& meetingId,
                          const AsanaTarget& target, const std::vector<AsanaTaskDraft>& tasks) {
  const std::int64_t now = nowSeconds();
  AsanaSent sent;
  auto lock = app.db.lock();
  Transaction tx(app.db);
  // Gids are decimal strings as Asana's are; created projects and tasks get random ones.
  if (target.newProjectName) {
    sent.project = AsanaItem{"1208" + randomDigits(12), *target.newProjectName};
    app.db.exec(
        "INSERT INTO asana_projects (gid, user_id, workspace_gid, team_gid, name, created_at) VALUES (?, ?, "
        "?, "
        "?, ?, ?)",
        sent.project->gid, userId, target.workspaceGid, target.teamGid, sent.project->name, now);
  } else {
    sent.project = target.project;
  }
  const std::optional<std::string> projectGid =
      sent.project ? std::optional<std::string>(sent.project->gid) : std::nullopt;
  for (const AsanaTaskDraft& t : tasks) {
    AsanaItem task{"1209" + randomDigits(12), t.name};
    app.db.exec(
        "INSERT INTO asana_tasks (gid, user_id, workspace_gid, project_gid, meeting_id, name, notes, due_on, "
        "assignee_gid, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        task.gid, userId, target.workspaceGid, projectGid, meetingId, t.name, t.notes, t.dueOn, t.assigneeGid,
        now);
    sent.tasks.push_back(std::move(task));
  }
  app.db.exec(
      "INSERT INTO asana_last_place (user_id, workspace_gid, project_gid, project_name) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (user_id) DO UPDATE SET workspace_gid = excluded.workspace_gid, project_gid = "
      "excluded.project_gid, project_name = excluded.project_name",
      userId, target.workspaceGid, projectGid,
      sent.project ? std::optional<std::string>(sent.project->name) : std::nullopt);
  tx.commit();
  return sent;
}

std::optional<AsanaLastPlace> lastAsanaPlace(App& app, std::int64_t userId) {
  auto lock = app.db.lock();
  auto q = app.db.query(
      "SELECT workspace_gid, project_gid, project_name FROM asana_last_place WHERE user_id = ?", userId);
  if (!q.step()) return std::nullopt;
  return AsanaLastPlace{q.text(0), q.optText(1), q.optText(2)};
}

std::vector<StoredAsanaTask> storedAsanaTasks(App& app, std::int64_t userId) {
  std::vector<StoredAsanaTask> out;
  {
    auto lock = app.db.lock();
    auto q = app.db.query(
        "SELECT t.gid, t.workspace_gid, t.project_gid, p.name, t.meeting_id, t.name, t.notes, t.due_on, "
        "t.assignee_gid, t.created_at FROM asana_tasks t LEFT JOIN asana_projects p ON p.gid = t.project_gid "
        "WHERE t.user_id = ? ORDER BY t.created_at, t.rowid",
        userId);
    while (q.step())
      out.push_back(StoredAsanaTask{q.text(0), q.text(1), q.optText(2), q.text(3), q.text(4), q.text(5),
                                    q.text(6), q.optText(7), q.optText(8), std::nullopt, q.i64(9)});
  }
  // Seeded projects and every user are constants, so their names are looked up here.
  for (StoredAsanaTask& t : out) {
    const AsanaWorkspace* w = findLocalAsanaWorkspace(t.workspaceGid);
    if (!t.projectGid) {
      t.projectName = kMyTasksName;
    } else if (t.projectName.empty() && w) {
      if (const AsanaItem* p = findAsanaItem(w->projects, *t.projectGid)) t.projectName = p->name;
    }
    if (t.assigneeGid && w)
      if (const AsanaItem* u = findAsanaItem(w->users, *t.assigneeGid)) t.assigneeName = u->name;
  }
  return out;
}

}  // namespace vocadra::service
