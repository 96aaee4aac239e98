#pragma once

// The local link provider: this service's stand-in for the Asana and Google Drive consent screens (which
// it cannot reach). Linking goes start → consent page (bound by a ticket) → a link token handed to the app
// through its vocadra:// deep link → finalize, which stores a local account for the user. Tickets and link
// tokens are random, single-use, short-lived and stored as hashes only. The Asana lists come from a small
// fixed set of workspaces.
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

}  // namespace vocadra::service
