#include <set>

#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

struct ProviderCase {
  std::string slug;   // path segment
  std::string other;  // the other provider's
  std::string nameField, emailField, localName, title;
};
const ProviderCase kAsana{"asana",          "google-drive",     "asanaUserName",
                          "asanaUserEmail", "Local Asana user", "Asana"};
const ProviderCase kDrive{"google-drive",      "asana",       "googleName", "googleEmail",
                          "Local Google user", "Google Drive"};

std::string urlDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  std::istringstream in(url.substr(url.find('?') + 1));
  for (std::string pair; std::getline(in, pair, '&');) {
    const auto eq = pair.find('=');
    out[pair.substr(0, eq)] = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
  }
  return out;
}

std::string locationOf(const Response& r) {
  const auto it = r.headers.find("location");
  return it == r.headers.end() ? "" : it->second;
}

// A started linking: the consent page's path (with its ticket query) and the ticket.
struct Consent {
  std::string page;
  std::string ticket;
};

Consent start(const Service& s, const std::string& token, const std::string& slug,
              const std::string& state = "0123456789abcdef01234567") {
  const Response r = s.post("/v1/integrations/" + slug + "/start", {{"appState", state}}, token);
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string url = r.json().value("authorizeUrl", "");
  EXPECT_EQ(url.rfind(s.base() + "/integrations/" + slug + "/consent?ticket=", 0), 0u) << url;
  if (url.rfind(s.base(), 0) != 0) return {};
  return {url.substr(s.base().size()), queryOf(url)["ticket"]};
}

Response decide(const Service& s, const std::string& slug, const std::string& ticket,
                const std::string& decision) {
  return s.request("POST", "/integrations/" + slug + "/consent", "ticket=" + ticket + "&decision=" + decision,
                   {"Content-Type: application/x-www-form-urlencoded"});
}

// start → "Разрешить" → the link token of the deep link.
std::string linkToken(const Service& s, const std::string& token, const std::string& slug) {
  const Response r = decide(s, slug, start(s, token, slug).ticket, "allow");
  EXPECT_EQ(r.status, 303) << r.body;
  return queryOf(locationOf(r))["link"];
}

Response finalize(const Service& s, const std::string& token, const std::string& slug,
                  const std::string& link) {
  return s.post("/v1/integrations/" + slug + "/finalize", {{"linkToken", link}}, token);
}

TEST(ServiceIntegrations, StartConsentAllowAndFinalizeLinkTheAccount) {
  Service s;
  const std::string token = s.token("owner@example.com");
  for (const ProviderCase& p : {kAsana, kDrive}) {
    SCOPED_TRACE(p.slug);
    const std::string state = "St_at-e" + std::string(30, '7');
    const Consent consent = start(s, token, p.slug, state);
    ASSERT_FALSE(consent.ticket.empty());
    EXPECT_EQ(consent.page.find(token), std::string::npos) << "the page is never bound by the user's token";

    const Response page = s.get(consent.page);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.headers.at("content-type").rfind("text/html", 0), 0u);
    EXPECT_NE(page.body.find("Подключение " + p.title), std::string::npos);
    EXPECT_NE(page.body.find("owner@example.com"), std::string::npos);
    EXPECT_NE(page.body.find(">Разрешить</button>"), std::string::npos);
    EXPECT_NE(page.body.find(">Отмена</button>"), std::string::npos);
    EXPECT_EQ(page.body.find("<script"), std::string::npos);

    const Response allowed = decide(s, p.slug, consent.ticket, "allow");
    ASSERT_EQ(allowed.status, 303) << allowed.body;
    const std::string location = allowed.headers.at("location");
    ASSERT_EQ(location.rfind("vocadra://" + p.slug + "-connected?", 0), 0u) << location;
    const auto q = queryOf(location);
    EXPECT_EQ(q.at("state"), state);
    ASSERT_FALSE(q.at("link").empty());

    EXPECT_EQ(s.get("/v1/integrations/" + p.slug, token).json()["connected"], false) << "not before finalize";
    const Response done = finalize(s, token, p.slug, q.at("link"));
    ASSERT_EQ(done.status, 200) << done.body;
    const Json link = s.get("/v1/integrations/" + p.slug, token).json();
    EXPECT_EQ(link["connected"], true);
    EXPECT_EQ(link[p.nameField], p.localName);
    EXPECT_EQ(link[p.emailField], "owner@example.com");
    EXPECT_EQ(link["needsReauth"], false);
  }
  const Json asana = s.get("/v1/integrations/asana", token).json();
  EXPECT_TRUE(asana["lastWorkspaceGid"].is_null());
  EXPECT_TRUE(asana["lastProjectName"].is_null());
  // Another account is untouched.
  const std::string other = s.token("other@example.com");
  EXPECT_EQ(s.get("/v1/integrations/asana", other).json()["connected"], false);
  EXPECT_EQ(s.get("/v1/integrations/google-drive", other).json()["connected"], false);
}

TEST(ServiceIntegrations, TheConsentAddressIsThePublicOriginWhateverTheHostHeaderSays) {
  const auto startWith = [](const Service& s, const std::string& token, const std::string& host) {
    return s
        .request("POST", "/v1/integrations/asana/start", Json{{"appState", "abcdefgh"}}.dump(),
                 Service::auth(token, {"Content-Type: application/json", "Host: " + host}))
        .json()
        .value("authorizeUrl", "");
  };
  Service listening;
  const std::string own = "http://127.0.0.1:" + std::to_string(listening.port());
  Service configured({"--public-origin", "https://vocadra.example.org/"});
  for (const auto& [s, origin] : {std::pair<const Service*, std::string>{&listening, own},
                                  {&configured, "https://vocadra.example.org"}}) {
    const std::string token = s->token();
    for (const char* host : {"evil.example:9000", "evil.example/x?y=\""}) {
      const std::string url = startWith(*s, token, host);
      EXPECT_EQ(url.rfind(origin + "/integrations/asana/consent?ticket=", 0), 0u) << url;
      EXPECT_EQ(url.find("evil"), std::string::npos) << url;
    }
  }
}

TEST(ServiceIntegrations, StartChecksTheAppState) {
  Service s;
  const std::string token = s.token();
  for (const Json& state : {Json("short7x"), Json(std::string(129, 'a')), Json("has space1"),
                            Json("dots.are.out"), Json("кириллица"), Json(12345678), Json(nullptr)}) {
    const Response r = s.post("/v1/integrations/asana/start", {{"appState", state}}, token);
    EXPECT_EQ(r.status, 400) << state;
    EXPECT_EQ(r.code(), "invalid_input") << state;
  }
  EXPECT_EQ(s.post("/v1/integrations/asana/start", Json::object(), token).code(), "invalid_input");
  for (const std::string ok : {std::string("abcdefgh"), std::string(128, 'Z')})
    EXPECT_EQ(s.post("/v1/integrations/google-drive/start", {{"appState", ok}}, token).status, 200);
  EXPECT_EQ(s.post("/v1/integrations/asana/start", {{"appState", "abcdefgh"}}).status, 401);
}

TEST(ServiceIntegrations, ALinkTokenIsRefusedWhenUsedForeignOrForTheOtherProvider) {
  Service s;
  const std::string token = s.token("owner@example.com");
  const std::string stranger = s.token("stranger@example.com");
  const std::string link = linkToken(s, token, "asana");

  // Presented by the wrong account or for the wrong provider, it is refused and stays usable by its owner.
  for (const auto& [who, slug] :
       {std::pair{stranger, std::string("asana")}, std::pair{token, std::string("google-drive")}}) {
    const Response r = finalize(s, who, slug, link);
    EXPECT_EQ(r.status, 400) << slug;
    EXPECT_EQ(r.code(), "invalid_link") << slug;
  }
  EXPECT_EQ(s.get("/v1/integrations/asana", stranger).json()["connected"], false);
  EXPECT_EQ(s.get("/v1/integrations/google-drive", token).json()["connected"], false);

  EXPECT_EQ(finalize(s, token, "asana", link).status, 200);
  const Response again = finalize(s, token, "asana", link);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.code(), "invalid_link");
  EXPECT_EQ(finalize(s, token, "asana", "vlk_made-up").code(), "invalid_link");
  EXPECT_EQ(finalize(s, token, "asana", "").code(), "invalid_input");
  EXPECT_EQ(s.post("/v1/integrations/asana/finalize", {{"linkToken", 7}}, token).code(), "invalid_input");
  // A consent ticket is not a link token.
  EXPECT_EQ(finalize(s, token, "google-drive", start(s, token, "google-drive").ticket).code(),
            "invalid_link");
}

TEST(ServiceIntegrations, ATicketWorksOnceAndOnlyOnItsOwnProvidersPage) {
  Service s;
  const std::string token = s.token();
  const Consent used = start(s, token, "asana");
  ASSERT_EQ(decide(s, "asana", used.ticket, "allow").status, 303);
  const Consent cancelled = start(s, token, "google-drive");
  const Response cancel = decide(s, "google-drive", cancelled.ticket, "cancel");
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.headers.count("location"), 0u);
  EXPECT_NE(cancel.body.find("Подключение отменено"), std::string::npos) << cancel.body;

  const Consent wrongPage = start(s, token, "asana");
  struct Refused {
    std::string slug, ticket;
  };
  for (const Refused& c : {Refused{"asana", used.ticket}, Refused{"google-drive", cancelled.ticket},
                           Refused{"asana", "vct_unknown"}, Refused{"google-drive", wrongPage.ticket}}) {
    SCOPED_TRACE(c.slug + " " + c.ticket);
    const Response page = s.get("/integrations/" + c.slug + "/consent?ticket=" + c.ticket);
    EXPECT_EQ(page.status, 400);
    EXPECT_NE(page.body.find("Ссылка недействительна"), std::string::npos);
    EXPECT_EQ(page.body.find("Разрешить"), std::string::npos);
    const Response allow = decide(s, c.slug, c.ticket, "allow");
    EXPECT_EQ(allow.status, 400);
    EXPECT_EQ(allow.headers.count("location"), 0u);
  }
  // Looking at the page and an unknown action leave the ticket alone; it still works on its own page.
  EXPECT_EQ(s.get(wrongPage.page).status, 200);
  EXPECT_EQ(decide(s, "asana", wrongPage.ticket, "maybe").status, 400);
  EXPECT_EQ(decide(s, "asana", wrongPage.ticket, "allow").status, 303);
}

TEST(ServiceIntegrations, TicketsAndLinkTokensExpire) {
  Service s({"--link-ttl", "1"});
  const std::string token = s.token();
  const Consent consent = start(s, token, "asana");
  const std::string link = linkToken(s, token, "google-drive");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(s.get(consent.page).status, 400);
  EXPECT_EQ(decide(s, "asana", consent.ticket, "allow").status, 400);
  EXPECT_EQ(finalize(s, token, "google-drive", link).code(), "invalid_link");
  EXPECT_EQ(s.get("/v1/integrations/google-drive", token).json()["connected"], false);
}

TEST(ServiceIntegrations, WithoutLocalLinksLinkingIsNotConfigured) {
  Service s({"--no-local-links"});
  const std::string token = s.token();
  for (const std::string slug : {"asana", "google-drive"}) {
    for (const auto& [path, body] : {std::pair{"/start", Json{{"appState", "0123456789abcdef01234567"}}},
                                     std::pair{"/finalize", Json{{"linkToken", "vlk_x"}}}}) {
      const Response r = s.post("/v1/integrations/" + slug + path, body, token);
      EXPECT_EQ(r.status, 503) << slug << path;
      EXPECT_EQ(r.code(), "oauth_disabled") << slug << path;
    }
    EXPECT_EQ(s.get("/v1/integrations/" + slug, token).json()["connected"], false);
    EXPECT_EQ(s.post("/v1/integrations/" + slug + "/disconnect", Json::object(), token).status, 204);
  }
  EXPECT_EQ(s.get("/v1/integrations/asana/workspaces", token).code(), "not_connected");
}

TEST(ServiceIntegrations, AsanaListsForALinkedAccountOnly) {
  Service s;
  const std::string token = s.token();
  for (const char* path :
       {"/v1/integrations/asana/workspaces", "/v1/integrations/asana/projects?workspace=1",
        "/v1/integrations/asana/teams?workspace=1", "/v1/integrations/asana/users?workspace=1"}) {
    const Response r = s.get(path, token);
    EXPECT_EQ(r.status, 409) << path;
    EXPECT_EQ(r.code(), "not_connected") << path;
  }
  ASSERT_EQ(finalize(s, token, "asana", linkToken(s, token, "asana")).status, 200);

  const Json workspaces = s.get("/v1/integrations/asana/workspaces", token).json()["workspaces"];
  ASSERT_EQ(workspaces.size(), 2u);
  std::set<std::string> projectGids;
  for (const Json& w : workspaces) {
    const std::string gid = w["gid"];
    EXPECT_EQ(gid.find_first_not_of("0123456789"), std::string::npos) << gid;
    EXPECT_FALSE(w["name"].get<std::string>().empty());
    for (const std::string list : {"projects", "teams", "users"}) {
      const Response r = s.get("/v1/integrations/asana/" + list + "?workspace=" + gid, token);
      ASSERT_EQ(r.status, 200) << list << " " << r.body;
      const Json items = r.json()[list];
      ASSERT_TRUE(items.is_array()) << r.body;
      EXPECT_FALSE(items.empty()) << list;
      for (const Json& i : items) {
        EXPECT_TRUE(i["gid"].is_string() && i["name"].is_string()) << i;
        if (list == "projects") projectGids.insert(i["gid"].get<std::string>());
      }
    }
  }
  EXPECT_GE(projectGids.size(), 4u) << "each workspace has its own projects";
  Response r = s.get("/v1/integrations/asana/projects?workspace=999", token);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.code(), "not_found");
  EXPECT_EQ(s.get("/v1/integrations/asana/teams", token).code(), "invalid_input");
  // Drive alone does not open the Asana lists.
  const std::string driveOnly = s.token("drive@example.com");
  ASSERT_EQ(finalize(s, driveOnly, "google-drive", linkToken(s, driveOnly, "google-drive")).status, 200);
  EXPECT_EQ(s.get("/v1/integrations/asana/workspaces", driveOnly).code(), "not_connected");
}

TEST(ServiceIntegrations, NeedsReauthIsSetByTheTestRouteAndClearedByRelinking) {
  Service s;
  const std::string token = s.token();
  EXPECT_EQ(s.post("/v1/test/integrations", {{"provider", "asana"}, {"needsReauth", true}}, token).code(),
            "not_connected");
  ASSERT_EQ(finalize(s, token, "asana", linkToken(s, token, "asana")).status, 200);
  ASSERT_EQ(finalize(s, token, "google-drive", linkToken(s, token, "google-drive")).status, 200);

  for (const Json& bad : {Json{{"provider", "dropbox"}, {"needsReauth", true}}, Json{{"provider", "asana"}},
                          Json{{"provider", "asana"}, {"needsReauth", "yes"}}})
    EXPECT_EQ(s.post("/v1/test/integrations", bad, token).code(), "invalid_input") << bad;
  EXPECT_EQ(s.post("/v1/test/integrations", {{"provider", "asana"}, {"needsReauth", true}}).status, 401);

  for (const std::string slug : {"asana", "google-drive"}) {
    ASSERT_EQ(s.post("/v1/test/integrations", {{"provider", slug}, {"needsReauth", true}}, token).status,
              200);
    const Json link = s.get("/v1/integrations/" + slug, token).json();
    EXPECT_EQ(link["connected"], true) << slug;
    EXPECT_EQ(link["needsReauth"], true) << slug;
  }
  EXPECT_EQ(s.get("/v1/integrations/asana/workspaces", token).code(), "not_connected")
      << "an expired link reaches nothing";
  ASSERT_EQ(finalize(s, token, "asana", linkToken(s, token, "asana")).status, 200);
  EXPECT_EQ(s.get("/v1/integrations/asana", token).json()["needsReauth"], false);
  EXPECT_EQ(s.get("/v1/integrations/asana/workspaces", token).status, 200);
  EXPECT_EQ(s.get("/v1/integrations/google-drive", token).json()["needsReauth"], true) << "Drive untouched";
}

TEST(ServiceIntegrations, TheIntegrationTestRouteExistsOnlyInTestMode) {
  Service s({}, true, false);
  const std::string token = s.token();
  EXPECT_EQ(s.post("/v1/test/integrations", {{"provider", "asana"}, {"needsReauth", true}}, token).status,
            404);
}

TEST(ServiceIntegrations, AutoPushIsKeptAcrossLinkingAndDisconnectRemovesTheLink) {
  Service s;
  const std::string token = s.token("me@example.com");
  Response r = s.send("PATCH", "/v1/integrations/asana", {{"asanaAutoPush", true}}, token);
  EXPECT_EQ(r.json()["asanaAutoPush"], true);
  EXPECT_EQ(r.json()["connected"], false);
  EXPECT_EQ(s.send("PATCH", "/v1/integrations/asana", {{"asanaAutoPush", "on"}}, token).code(),
            "invalid_input");
  ASSERT_EQ(finalize(s, token, "asana", linkToken(s, token, "asana")).status, 200);
  ASSERT_EQ(finalize(s, token, "google-drive", linkToken(s, token, "google-drive")).status, 200);

  r = s.send("PATCH", "/v1/integrations/asana", {{"asanaAutoPush", false}}, token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["asanaAutoPush"], false);
  EXPECT_EQ(r.json()["connected"], true) << "the answer is the whole link";
  EXPECT_EQ(r.json()["asanaUserEmail"], "me@example.com");

  EXPECT_EQ(s.post("/v1/integrations/asana/disconnect", Json::object(), token).status, 204);
  const Json asana = s.get("/v1/integrations/asana", token).json();
  EXPECT_EQ(asana["connected"], false);
  EXPECT_TRUE(asana["asanaUserName"].is_null());
  EXPECT_EQ(s.get("/v1/integrations/google-drive", token).json()["connected"], true);
  EXPECT_EQ(s.get("/v1/integrations/asana/workspaces", token).code(), "not_connected");
  EXPECT_EQ(s.post("/v1/integrations/asana/disconnect", Json::object(), token).status, 204)
      << "twice is fine";
  EXPECT_EQ(s.get("/v1/integrations/asana", "").status, 401);
}

TEST(ServiceIntegrations, TheLogHasNoTicketsOrLinkTokens) {
  Service s;
  const std::string token = s.token();
  const Consent consent = start(s, token, "asana");
  s.get(consent.page);
  const Response allowed = decide(s, "asana", consent.ticket, "allow");
  const std::string link = queryOf(locationOf(allowed))["link"];
  ASSERT_FALSE(link.empty());
  ASSERT_EQ(finalize(s, token, "asana", link).status, 200);
  // The request line is written after the answer has gone out.
  std::string log;
  for (int i = 0; i < 40 && log.find("POST /v1/integrations/asana/finalize 200") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = s.log();
  }
  EXPECT_EQ(log.find(consent.ticket), std::string::npos);
  EXPECT_EQ(log.find(link), std::string::npos);
  EXPECT_NE(log.find("POST /v1/integrations/asana/finalize 200"), std::string::npos) << log;
}

TEST(ServiceProfiles, AnIdOfAnyShapeIsProfileNotFound) {
  Service s;
  const std::string token = s.token();
  for (const char* id : {"p.dotted", "p%20space", "x~y"}) {
    Response r = s.send("PATCH", std::string("/v1/profiles/") + id, {{"name", "X"}}, token);
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(r.code(), "profile_not_found") << id;
    r = s.request("DELETE", std::string("/v1/profiles/") + id, {}, Service::auth(token));
    EXPECT_EQ(r.code(), "profile_not_found") << id;
  }
}

}  // namespace
}  // namespace vocadra::servicetest
