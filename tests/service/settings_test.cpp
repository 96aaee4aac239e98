#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

TEST(ServicePreferences, PatchMergesAndValidates) {
  Service s;
  const std::string token = s.token();
  Response r = s.send("PATCH", "/v1/me/preferences",
                      {{"transcribeLanguage", "ru"}, {"meetingStorageMode", "BOTH"}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  r = s.send("PATCH", "/v1/me/preferences", {{"devModeEnabled", true}}, token);
  const Json prefs = s.get("/v1/auth/me", token).json()["preferences"];
  EXPECT_EQ(prefs["transcribeLanguage"], "ru");
  EXPECT_EQ(prefs["meetingStorageMode"], "BOTH");
  EXPECT_EQ(prefs["devModeEnabled"], true);
  EXPECT_EQ(prefs["cleanupEnabled"], true);
  EXPECT_EQ(s.send("PATCH", "/v1/me/preferences", {{"transcribeLanguage", "de"}}, token).code(),
            "invalid_input");
  EXPECT_EQ(s.send("PATCH", "/v1/me/preferences", {{"cleanupEnabled", "yes"}}, token).code(),
            "invalid_input");
  EXPECT_EQ(s.send("PATCH", "/v1/me/preferences", {{"theme", "dark"}}, token).code(), "invalid_input");
  EXPECT_EQ(s.send("PATCH", "/v1/me/preferences", {{"cleanupEnabled", false}}, "").status, 401);
}

TEST(ServiceProfiles, EveryUserHasADefaultProfile) {
  Service s;
  const std::string token = s.token();
  const Json list = s.get("/v1/profiles", token).json();
  ASSERT_EQ(list["profiles"].size(), 1u);
  EXPECT_EQ(list["profiles"][0]["isDefault"], true);
  EXPECT_EQ(list["defaultProfileId"], list["profiles"][0]["id"]);
  EXPECT_EQ(list["profiles"][0]["storageMode"], "LOCAL");
  EXPECT_EQ(list["profiles"][0]["asanaAutoPush"], false);
}

TEST(ServiceProfiles, CreateUpdateDefaultAndDeleteWithTheirCodes) {
  Service s;
  const std::string token = s.token();
  const std::string firstDefault = s.get("/v1/profiles", token).json()["defaultProfileId"];
  Response r = s.post("/v1/profiles", {{"name", "  Рабочий  "}}, token);
  ASSERT_EQ(r.status, 201) << r.body;
  const Json work = r.json();
  EXPECT_EQ(work["name"], "Рабочий");
  EXPECT_EQ(work["isDefault"], false);
  const std::string id = work["id"];

  EXPECT_EQ(s.post("/v1/profiles", {{"name", "рабочий"}}, token).code(), "profile_name_taken");
  EXPECT_EQ(s.post("/v1/profiles", {{"name", "Default"}}, token).code(), "profile_name_reserved");
  EXPECT_EQ(s.post("/v1/profiles", {{"name", "   "}}, token).code(), "invalid_input");
  EXPECT_EQ(s.post("/v1/profiles", {{"name", std::string(81, 'x')}}, token).code(), "invalid_input");

  r = s.send("PATCH", "/v1/profiles/" + id,
             {{"storageMode", "DRIVE"},
              {"asanaAutoPush", true},
              {"asanaProjectMode", "CREATE_NEW"},
              {"asanaNewProjectName", "Vocadra"},
              {"asanaTeamGid", nullptr}},
             token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["storageMode"], "DRIVE");
  EXPECT_EQ(r.json()["asanaAutoPush"], true);
  EXPECT_EQ(r.json()["asanaNewProjectName"], "Vocadra");
  EXPECT_EQ(s.send("PATCH", "/v1/profiles/" + id, {{"storageMode", "CLOUD"}}, token).code(), "invalid_input");
  EXPECT_EQ(s.send("PATCH", "/v1/profiles/p_missing", {{"name", "X"}}, token).code(), "profile_not_found");
  EXPECT_EQ(s.send("PATCH", "/v1/profiles/" + id, {{"name", "Основной"}}, token).code(),
            "profile_name_taken");

  // Making it the default moves the mark; the default cannot be unset, nor deleted.
  r = s.send("PATCH", "/v1/profiles/" + id, {{"isDefault", true}}, token);
  EXPECT_EQ(r.json()["isDefault"], true);
  Json list = s.get("/v1/profiles", token).json();
  EXPECT_EQ(list["defaultProfileId"], id);
  EXPECT_EQ(std::count_if(list["profiles"].begin(), list["profiles"].end(),
                          [](const Json& p) { return p["isDefault"] == true; }),
            1);
  EXPECT_EQ(s.send("PATCH", "/v1/profiles/" + id, {{"isDefault", false}}, token).code(),
            "profile_default_conflict");
  Response del = s.request("DELETE", "/v1/profiles/" + id, {}, Service::auth(token));
  EXPECT_EQ(del.status, 409);
  EXPECT_EQ(del.code(), "profile_default_conflict");
  EXPECT_EQ(s.request("DELETE", "/v1/profiles/" + firstDefault, {}, Service::auth(token)).status, 204);
  EXPECT_EQ(s.request("DELETE", "/v1/profiles/" + firstDefault, {}, Service::auth(token)).code(),
            "profile_not_found");
  list = s.get("/v1/profiles", token).json();
  EXPECT_EQ(list["profiles"].size(), 1u);

  // A meeting may name a profile of its owner only.
  EXPECT_EQ(s.post("/v1/meeting/initiate", {{"source", "CALL"}, {"profileId", "p_nope"}}, token).code(),
            "profile_not_found");
  EXPECT_EQ(s.post("/v1/meeting/initiate", {{"source", "CALL"}, {"profileId", id}}, token).status, 200);
  const std::string other = s.token("other@example.com");
  EXPECT_EQ(s.send("PATCH", "/v1/profiles/" + id, {{"name", "mine"}}, other).code(), "profile_not_found");
}

}  // namespace
}  // namespace vocadra::servicetest
