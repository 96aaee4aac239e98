#pragma once

// The local link provider: this service's stand-in for the Asana and Google Drive consent screens (which
// it cannot reach). Linking goes start → consent page (bound by a ticket) → a link token handed to the app
// through its vocadra:// deep link → finalize, which stores a local account for the user. Tickets and link
// tokens are random, single-use, short-lived and stored as hashes only. The Asana lists come from a small
// fixed set of workspaces; projects the account creates and the tasks sent to it are stored per user.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"

namespace vocadra::service {

enum class LinkProvider { Asana, Drive };

const char* providerSlug(LinkProvider p);   // "asana", "google-drive": the path segment and the stored name
const char* providerTitle(LinkProvider p);  // "Asana", "Google Drive"
std::optional<LinkProvider> providerFromSlug(std::string_view slug);

// What a local link shows as the outside account's name; its e-mail is the user's own.
const char* localAccountName(LinkProvider p);

struct StoredLink {
  std::string accountName;
  std::string accountEmail;
  bool needsReauth = false;
};

// All of these take the Db lock themselves.
std::optional<StoredLink> storedLink(App& app, std::int64_t userId, LinkProvider p);
// Links (or relinks) the account; a fresh link never needs re-authorisation.
void saveLink(App& app, std::int64_t userId, LinkProvider p, const std::string& name,
              const std::string& email);
// Removing the Asana link also forgets where tasks went last; what the account holds stays, as it would
// at the outside service.
void removeLink(App& app, std::int64_t userId, LinkProvider p);
// false when the user has no such link.
bool setNeedsReauth(App& app, std::int64_t userId, LinkProvider p, bool value);

// 8 to 128 of A–Z a–z 0–9 _ -: what the app may send as its pending state.
bool validAppState(std::string_view state);

// A consent ticket for the user and provider, carrying the app's state back to it. Returns the ticket.
std::string issueConsentTicket(App& app, std::int64_t userId, LinkProvider p, const std::string& appState);

struct ConsentTicket {
  std::int64_t userId = 0;
  std::string email;  // the user's
  std::string appState;
};
// The unexpired, unused ticket of this provider, left in place (to show the page) or consumed.
std::optional<ConsentTicket> peekConsentTicket(App& app, const std::string& ticket, LinkProvider p);
std::optional<ConsentTicket> takeConsentTicket(App& app, const std::string& ticket, LinkProvider p);

// A link token for the user and provider. Returns the token.
std::string issueLinkToken(App& app, std::int64_t userId, LinkProvider p);
// Consumes the token when it exists, is unexpired and belongs to this user and provider; otherwise leaves
// it alone and returns false.
bool takeLinkToken(App& app, const std::string& token, std::int64_t userId, LinkProvider p);

struct AsanaItem {
  std::string gid;
  std::string name;
};
struct AsanaWorkspace {
  AsanaItem workspace;
  std::vector<AsanaItem> projects;
  std::vector<AsanaItem> teams;
  std::vector<AsanaItem> users;
};
const std::vector<AsanaWorkspace>& localAsanaWorkspaces();
const AsanaWorkspace* findLocalAsanaWorkspace(std::string_view gid);
const AsanaItem* findAsanaItem(const std::vector<AsanaItem>& list, std::string_view gid);

// The linked account itself, a user of every local workspace: tasks sent without a project and without an
// assignee are assigned to it (its "My tasks").
const AsanaItem& localAsanaAccount();
// What the answer names as the project of tasks sent without one.
inline constexpr const char* kMyTasksName = "Мои задачи";

// The projects of a workspace as the user's local account sees them: the seeded ones, then the ones it
// created, oldest first.
std::vector<AsanaItem> asanaProjects(App& app, std::int64_t userId, const AsanaWorkspace& w);

// One task as it is created: the name, the notes, a due day (YYYY-MM-DD) and an assignee (a user gid).
struct AsanaTaskDraft {
  std::string name;
  std::string notes;
  std::optional<std::string> dueOn;
  std::optional<std::string> assigneeGid;
};

// Where tasks go: an existing project (gid and name), a project to create (name, team), or neither.
struct AsanaTarget {
  std::string workspaceGid;
  std::optional<AsanaItem> project;
  std::optional<std::string> newProjectName;
  std::optional<std::string> teamGid;
};

struct AsanaSent {
  std::optional<AsanaItem> project;  // none: sent without a project
  std::vector<AsanaItem> tasks;
};

// Creates the project when asked, stores the tasks and records the place as the user's last one, all or
// nothing. Check the target against the workspace first: this stores what it is given.
AsanaSent storeAsanaTasks(App& app, std::int64_t userId, const std::string& meetingId,
                          const AsanaTarget& target, const std::vector<AsanaTaskDraft>& tasks);

struct AsanaLastPlace {
  std::string workspaceGid;
  std::optional<std::string> projectGid;
  std::optional<std::string> projectName;
};
std::optional<AsanaLastPlace> lastAsanaPlace(App& app, std::int64_t userId);

// A stored task with the names of its project and assignee, for the test endpoint.
struct StoredAsanaTask {
  std::string gid;
  std::string workspaceGid;
  std::optional<std::string> projectGid;
  std::string projectName;  // kMyTasksName without a project
  std::string meetingId;
  std::string name;
  std::string notes;
  std::optional<std::string> dueOn;
  std::optional<std::string> assigneeGid;
  std::optional<std::string> assigneeName;
  std::int64_t createdAt = 0;
};
// The user's tasks, oldest first.
std::vector<StoredAsanaTask> storedAsanaTasks(App& app, std::int64_t userId);

}  // namespace vocadra::service
