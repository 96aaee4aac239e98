#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

// The local provider's seeded workspaces (service/integrations/integration_links.cpp).
const std::string kTeamSpace = "1207300000000001";  // "Vocadra Team": teams, several users
const std::string kLaunch = "1207300000000101";     // its project "Запуск продукта"
const std::string kDevTeam = "1207300000000201";    // its team "Разработка"
const std::string kAnna = "1207300000000302";       // its user "Анна Смирнова"
const std::string kPersonal = "1207300000000002";   // "Личное"
const std::string kHome = "1207300000000111";       // its project "Дом"
const std::string kFamily = "1207300000000211";     // its team "Семья"
const std::string kOlga = "1207300000000311";       // its user "Ольга Кузнецова"
const std::string kMe = "1207300000000301";         // the linked account, in both

// A signed-in user with Asana linked and one meeting of their own.
struct Linked {
  std::string token;
  std::string meetingId;
};

Linked linkedUser(const Service& s, const std::string& email = "user@example.com") {
  Linked u{s.token(email), ""};
  const Response linked = linkLocalAccount(s, u.token, "asana");
  EXPECT_EQ(linked.status, 200) << linked.body;
  const Response created = s.post("/v1/meeting/initiate", {{"source", "CALL"}}, u.token);
  EXPECT_EQ(created.status, 200) << created.body;
  u.meetingId = created.json().value("meetingId", "");
  return u;
}

// The record's tasks as the app sends them: the summary's task objects as they are.
Json recordTasks() {
  return Json::array({{{"title", "Подготовить отчёт"},
                       {"description", "Собрать цифры за квартал"},
                       {"ownerHint", "Анна"},
                       {"dueOn", "2026-12-20"},
                       {"importance", "high"},
                       {"quote", "Нужно подготовить отчёт к пятнице"},
                       {"confidence", 0.85}},
                      {{"title", "  Проверить цифры  "}, {"dueOn", "завтра"}, {"importance", "normal"}}});
}

Json sendBody(const Linked& u, Json target) {
  target["meetingId"] = u.meetingId;
  if (!target.contains("workspaceGid")) target["workspaceGid"] = kTeamSpace;
  if (!target.contains("tasks")) target["tasks"] = recordTasks();
  return target;
}

Response send(const Service& s, const Linked& u, const Json& target) {
  return s.post("/v1/integrations/asana/tasks", sendBody(u, target), u.token);
}

Json storedTasks(const Service& s, const std::string& token, const std::string& query = "") {
  const Response r = s.get("/v1/test/asana/tasks" + query, token);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json()["tasks"];
}

Json projectsOf(const Service& s, const std::string& token, const std::string& workspace) {
  return s.get("/v1/integrations/asana/projects?workspace=" + workspace, token).json()["projects"];
}

TEST(ServiceAsanaTasks, TasksGoIntoANewProjectThatIsThenListed) {
  Service s;
  const Linked u = linkedUser(s);
  const std::size_t seeded = projectsOf(s, u.token, kTeamSpace).size();

  const Response r =
      send(s, u, {{"newProjectName", "  Запуск Q3  "}, {"teamGid", kDevTeam}, {"assigneeGid", kAnna}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["projectName"], "Запуск Q3");
  const std::string gid = r.json()["projectGid"];
  EXPECT_EQ(gid.find_first_not_of("0123456789"), std::string::npos) << gid;
  ASSERT_EQ(r.json()["tasks"].size(), 2u);

  const Json projects = projectsOf(s, u.token, kTeamSpace);
  ASSERT_EQ(projects.size(), seeded + 1);
  EXPECT_EQ(projects.back(), (Json{{"gid", gid}, {"name", "Запуск Q3"}})) << "after the seeded ones";
  for (const Json& p : projectsOf(s, u.token, kPersonal)) EXPECT_NE(p["gid"], gid) << "only in its workspace";

  const Json tasks = storedTasks(s, u.token, "?project=" + gid);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["name"], "Подготовить отчёт");
  EXPECT_EQ(tasks[0]["dueOn"], "2026-12-20");
  EXPECT_EQ(tasks[0]["assigneeGid"], kAnna);
  EXPECT_EQ(tasks[0]["assigneeName"], "Анна Смирнова");
  EXPECT_EQ(tasks[0]["projectName"], "Запуск Q3");
  EXPECT_EQ(tasks[0]["meetingId"], u.meetingId);
  const std::string notes = tasks[0]["notes"];
  for (const char* part : {"Собрать цифры за квартал", "«Нужно подготовить отчёт к пятнице»", "Анна", "high"})
    EXPECT_NE(notes.find(part), std::string::npos) << part << " in " << notes;
  EXPECT_EQ(notes.rfind("Собрать цифры за квартал", 0), 0u) << "the description comes first";
  // A due day that is not a date stays readable in the notes; "normal" is no importance at all.
  EXPECT_EQ(tasks[1]["name"], "Проверить цифры");
  EXPECT_TRUE(tasks[1]["dueOn"].is_null());
  EXPECT_EQ(tasks[1]["notes"], "Срок: завтра");

  // The place is remembered for the next sending, and the new project takes more tasks.
  Json link = s.get("/v1/integrations/asana", u.token).json();
  EXPECT_EQ(link["lastWorkspaceGid"], kTeamSpace);
  EXPECT_EQ(link["lastProjectGid"], gid);
  EXPECT_EQ(link["lastProjectName"], "Запуск Q3");
  const Response again = send(s, u, {{"projectGid", gid}, {"tasks", {{{"title", "Разослать итоги"}}}}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["projectName"], "Запуск Q3");
  EXPECT_EQ(storedTasks(s, u.token, "?project=" + gid).size(), 3u);
  EXPECT_TRUE(storedTasks(s, u.token, "?project=" + gid).back()["assigneeGid"].is_null())
      << "no assignee was chosen";

  // Another account neither sees the project nor can send to it.
  const Linked other = linkedUser(s, "other@example.com");
  EXPECT_EQ(projectsOf(s, other.token, kTeamSpace).size(), seeded);
  const Response foreign = send(s, other, {{"projectGid", gid}});
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.json()["details"]["field"], "projectGid");
  EXPECT_TRUE(storedTasks(s, other.token).empty());

  // Unlinking forgets the last place; the account's projects are still there after linking again.
  ASSERT_EQ(s.post("/v1/integrations/asana/disconnect", Json::object(), u.token).status, 204);
  ASSERT_EQ(linkLocalAccount(s, u.token, "asana").status, 200);
  link = s.get("/v1/integrations/asana", u.token).json();
  EXPECT_TRUE(link["lastWorkspaceGid"].is_null());
  EXPECT_TRUE(link["lastProjectName"].is_null());
  EXPECT_EQ(projectsOf(s, u.token, kTeamSpace).back()["gid"], gid);
}

TEST(ServiceAsanaTasks, WithoutAProjectTasksAreTheAssigneesOwn) {
  Service s;
  const Linked u = linkedUser(s);
  Response r = send(s, u, {{"workspaceGid", kPersonal}, {"noProject", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["projectName"], "Мои задачи");
  EXPECT_TRUE(r.json()["projectGid"].is_null());
  Json mine = storedTasks(s, u.token, "?project=none");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]["assigneeGid"], kMe) << "nobody chosen: the linked account itself";
  EXPECT_EQ(mine[0]["workspaceGid"], kPersonal);
  EXPECT_EQ(mine[0]["projectName"], "Мои задачи");
  const Json link = s.get("/v1/integrations/asana", u.token).json();
  EXPECT_EQ(link["lastWorkspaceGid"], kPersonal);
  EXPECT_TRUE(link["lastProjectGid"].is_null());

  r = send(s, u,
           {{"workspaceGid", kPersonal},
            {"noProject", true},
            {"assigneeGid", kOlga},
            {"tasks", {{{"title", "Купить подарок"}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(storedTasks(s, u.token, "?project=none").back()["assigneeName"], "Ольга Кузнецова");

  // A seeded project answers its own name; only a new project needs a team.
  r = send(s, u, {{"projectGid", kLaunch}, {"tasks", {{{"title", "Обновить сайт"}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["projectName"], "Запуск продукта");
  EXPECT_EQ(storedTasks(s, u.token, "?project=" + kLaunch).size(), 1u);
  EXPECT_EQ(storedTasks(s, u.token).size(), 4u);
}

TEST(ServiceAsanaTasks, RefusalsStoreNothing) {
  Service s;
  const Linked u = linkedUser(s);
  const Linked stranger = linkedUser(s, "stranger@example.com");
  const std::size_t seeded = projectsOf(s, u.token, kTeamSpace).size();

  struct Case {
    std::string name;
    Json body;  // merged over a valid body that creates a project
    long status;
    std::string code, field;
  };
  Json many = Json::array();
  for (int i = 0; i < 101; ++i) many.push_back({{"title", "Задача " + std::to_string(i)}});
  const std::vector<Case> cases = {
      {"no meeting", {{"meetingId", nullptr}}, 400, "invalid_input", "meetingId"},
      {"another user's meeting", {{"meetingId", stranger.meetingId}}, 404, "not_found", "meetingId"},
      {"no workspace", {{"workspaceGid", nullptr}}, 400, "invalid_input", "workspaceGid"},
      {"unknown workspace", {{"workspaceGid", "999"}}, 404, "not_found", "workspaceGid"},
      {"no destination", {{"newProjectName", nullptr}}, 400, "invalid_input", "projectGid"},
      {"two destinations", {{"noProject", true}}, 400, "invalid_input", "projectGid"},
      {"noProject not a boolean",
       {{"newProjectName", nullptr}, {"noProject", "yes"}},
       400,
       "invalid_input",
       "noProject"},
      {"blank project name", {{"newProjectName", "   "}}, 400, "invalid_input", "newProjectName"},
      {"no team where teams exist", {{"teamGid", nullptr}}, 400, "invalid_input", "teamGid"},
      {"team of the other workspace", {{"teamGid", kFamily}}, 404, "not_found", "teamGid"},
      {"project of the other workspace",
       {{"newProjectName", nullptr}, {"projectGid", kHome}},
       404,
       "not_found",
       "projectGid"},
      {"assignee outside the workspace", {{"assigneeGid", kOlga}}, 404, "not_found", "assigneeGid"},
      {"no tasks", {{"tasks", Json::array()}}, 400, "invalid_input", "tasks"},
      {"tasks not a list", {{"tasks", "Подготовить отчёт"}}, 400, "invalid_input", "tasks"},
      {"too many tasks", {{"tasks", many}}, 400, "invalid_input", "tasks"},
      {"a task without a title",
       {{"tasks", {{{"title", "Есть"}}, {{"description", "Нет заголовка"}}}}},
       400,
       "invalid_input",
       "tasks[1].title"},
      {"a blank title", {{"tasks", {{{"title", " \n "}}}}}, 400, "invalid_input", "tasks[0].title"},
      {"a description that is not a text",
       {{"tasks", {{{"title", "Да"}, {"description", 7}}}}},
       400,
       "invalid_input",
       "tasks[0].description"},
      {"a task that is not an object",
       {{"tasks", Json::array({"Подготовить отчёт"})}},
       400,
       "invalid_input",
       "tasks[0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json body = sendBody(u, {{"newProjectName", "Не должен появиться"}, {"teamGid", kDevTeam}});
    for (const auto& [key, value] : c.body.items()) body[key] = value;
    const Response r = s.post("/v1/integrations/asana/tasks", body, u.token);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.json()["details"]["field"], c.field) << r.body;
  }
  EXPECT_TRUE(storedTasks(s, u.token).empty());
  EXPECT_EQ(projectsOf(s, u.token, kTeamSpace).size(), seeded) << "no project was created by a refusal";
  EXPECT_TRUE(s.get("/v1/integrations/asana", u.token).json()["lastWorkspaceGid"].is_null());

  const Json valid = sendBody(u, {{"noProject", true}});
  EXPECT_EQ(s.post("/v1/integrations/asana/tasks", valid, "").status, 401);
  // Not linked, or linked but expired: not_connected, before anything else is looked at.
  const std::string unlinked = s.token("unlinked@example.com");
  Response r = s.post("/v1/integrations/asana/tasks", valid, unlinked);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.code(), "not_connected");
  ASSERT_EQ(s.post("/v1/test/integrations", {{"provider", "asana"}, {"needsReauth", true}}, u.token).status,
            200);
  r = s.post("/v1/integrations/asana/tasks", valid, u.token);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.code(), "not_connected");
  EXPECT_TRUE(storedTasks(s, u.token).empty());
}

TEST(ServiceAsanaTasks, TheStoredTasksAreReadableInTestModeOnly) {
  Service s({}, true, false);
  const std::string token = s.token();
  EXPECT_EQ(s.get("/v1/test/asana/tasks", token).status, 404);
}

}  // namespace
}  // namespace vocadra::servicetest
