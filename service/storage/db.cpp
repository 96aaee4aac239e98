#include "storage/db.h"

namespace vocadra::service {
namespace {

// The whole schema. Times are Unix seconds (UTC). Tokens and codes are stored as BLAKE2b hashes only.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT,
  email_verified_at INTEGER,
  created_at INTEGER NOT NULL,
  preferences TEXT NOT NULL DEFAULT '{}',
  asana_auto_push INTEGER NOT NULL DEFAULT 0
);
-- Session ids are never reused (AUTOINCREMENT): a used refresh token names its session by id, and must
-- never end the session of whoever signs in next.
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  access_hash TEXT NOT NULL UNIQUE,
  access_expires INTEGER NOT NULL,
  refresh_hash TEXT NOT NULL UNIQUE,
  refresh_expires INTEGER NOT NULL,
  hw_hash TEXT,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS used_refresh_tokens (
  hash TEXT PRIMARY KEY,
  session_id INTEGER NOT NULL,
  used_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS email_codes (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  purpose TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS email_codes_by_email ON email_codes(email, purpose);
CREATE TABLE IF NOT EXISTS dictation_usage (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (user_id, day)
);
CREATE TABLE IF NOT EXISTS meetings (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  status TEXT NOT NULL,
  progress INTEGER NOT NULL DEFAULT 0,
  title TEXT,
  created_at INTEGER NOT NULL,
  duration_seconds REAL,
  detected_speakers INTEGER,
  language TEXT,
  note_date TEXT,
  timezone TEXT,
  app_name TEXT,
  profile_id TEXT,
  hw_hash TEXT,
  error TEXT,
  upload_deadline INTEGER NOT NULL,
  total_chunks INTEGER,
  file_size INTEGER,
  channel_layout TEXT,
  estimated_ready_at INTEGER,
  finished_at INTEGER,
  content TEXT,
  acked_at INTEGER,
  content_deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS meetings_by_user ON meetings(user_id, source, seq);
CREATE TABLE IF NOT EXISTS meeting_chunks (
  meeting_id TEXT NOT NULL,
  idx INTEGER NOT NULL,
  size INTEGER NOT NULL,
  PRIMARY KEY (meeting_id, idx)
);
CREATE TABLE IF NOT EXISTS profiles (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  storage_mode TEXT NOT NULL DEFAULT 'LOCAL',
  asana_auto_push INTEGER NOT NULL DEFAULT 0,
  asana_project_mode TEXT NOT NULL DEFAULT 'EXISTING',
  asana_workspace_gid TEXT,
  asana_project_gid TEXT,
  asana_project_name TEXT,
  asana_new_project_name TEXT,
  asana_team_gid TEXT,
  created_at INTEGER NOT NULL,
  UNIQUE (user_id, name_key)
);
-- An account's links to outside services; provider is 'asana' or 'google-drive'.
CREATE TABLE IF NOT EXISTS integration_links (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  account_name TEXT,
  account_email TEXT,
  needs_reauth INTEGER NOT NULL DEFAULT 0,
  linked_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, provider)
);
-- Single-use secrets of the linking flow: kind 'ticket' opens the consent page (and carries the app's
-- state), kind 'link' is what the app finalizes with. Deleted when used.
CREATE TABLE IF NOT EXISTS link_grants (
  hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  app_state TEXT,
  expires_at INTEGER NOT NULL
);
-- The local Asana account's own data. The seeded workspaces with their projects, teams and users are
-- constants (integration_links.cpp); what the account adds is kept here: projects it created and the
-- tasks sent to it (project_gid NULL: no project, the assignee's own tasks).
CREATE TABLE IF NOT EXISTS asana_projects (
  gid TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  workspace_gid TEXT NOT NULL,
  team_gid TEXT,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS asana_projects_by_user ON asana_projects(user_id, workspace_gid);
CREATE TABLE IF NOT EXISTS asana_tasks (
  gid TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  workspace_gid TEXT NOT NULL,
  project_gid TEXT,
  meeting_id TEXT NOT NULL,
  name TEXT NOT NULL,
  notes TEXT NOT NULL,
  due_on TEXT,
  assignee_gid TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS asana_tasks_by_user ON asana_tasks(user_id, project_gid);
-- Where the user's tasks went last: the start values of the next sending.
CREATE TABLE IF NOT EXISTS asana_last_place (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  workspace_gid TEXT NOT NULL,
  project_gid TEXT,
  project_name TEXT
);
)SQL";

// Sessions of databases made before their ids were AUTOINCREMENT get the new table (ids kept); used
// refresh tokens whose session is gone are dropped. Then a trigger removes a session's used tokens
// with it, however it ends (logout, reuse, reset, account deletion).
constexpr const char* kSessionsUpgrade = R"SQL(
ALTER TABLE sessions RENAME TO sessions_before_upgrade;
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  access_hash TEXT NOT NULL UNIQUE,
  access_expires INTEGER NOT NULL,
  refresh_hash TEXT NOT NULL UNIQUE,
  refresh_expires INTEGER NOT NULL,
  hw_hash TEXT,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL
);
INSERT INTO sessions (id, user_id, access_hash, access_expires, refresh_hash, refresh_expires, hw_hash,
                      created_at, last_seen_at)
  SELECT id, user_id, access_hash, access_expires, refresh_hash, refresh_expires, hw_hash, created_at,
         last_seen_at FROM sessions_before_upgrade;
DROP TABLE sessions_before_upgrade;
)SQL";

constexpr const char* kSessionCleanup = R"SQL(
DELETE FROM used_refresh_tokens WHERE session_id NOT IN (SELECT id FROM sessions);
CREATE TRIGGER IF NOT EXISTS sessions_drop_used_tokens AFTER DELETE ON sessions BEGIN
  DELETE FROM used_refresh_tokens WHERE session_id = OLD.id;
END;
)SQL";

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    throw DbError(std::string("prepare: ") + sqlite3_errmsg(db));
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}
Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DbError(std::string("step: ") + sqlite3_errmsg(db_));
}

int Statement::run() {
  while (step()) {
  }
  return sqlite3_changes(db_);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
std::int64_t Statement::i64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}
double Statement::real(int column) const {
  return sqlite3_column_double(stmt_, column);
}
std::string Statement::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, column))
           : std::string();
}
std::optional<std::string> Statement::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}
std::optional<std::int64_t> Statement::optI64(int column) const {
  if (isNull(column)) return std::nullopt;
  return i64(column);
}

Db::~Db() {
  close();
}

void Db::open(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    close();
    throw DbError("cannot open " + file.string() + ": " + why);
  }
  sqlite3_busy_timeout(db_, 5000);
  migrate();
}

void Db::close() {
  std::lock_guard lock(mutex_);
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Db::migrate() {
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"}) {
    Statement s(db_, pragma);
    s.run();
  }
  const auto run = [this](const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string why = error ? error : "unknown";
      sqlite3_free(error);
      throw DbError("schema: " + why);
    }
  };
  run(kSchema);
  bool oldSessions = false;
  {
    Statement q(db_, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'sessions'");
    oldSessions = q.step() && q.text(0).find("AUTOINCREMENT") == std::string::npos;
  }
  run("BEGIN IMMEDIATE");
  try {
    if (oldSessions) run(kSessionsUpgrade);
    run(kSessionCleanup);
    run("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

Transaction::Transaction(Db& db) : db_(db) {
  db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace vocadra::service
