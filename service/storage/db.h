#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vocadra::service {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One prepared statement. Values are only ever bound, never spliced into the SQL text.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // true while there is a row to read.
  bool step();
  // Steps to the end; returns the number of rows changed.
  int run();

  bool isNull(int column) const;
  std::int64_t i64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optText(int column) const;
  std::optional<std::int64_t> optI64(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The service's one SQLite connection. All access is serialised by the connection's lock: take lock()
// around each operation (or a Transaction) and release it before slow work such as recognition.
class Db {
 public:
  Db() = default;
  ~Db();
  void open(const std::filesystem::path& file);
  void close();

  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

  template <class... A>
  Statement query(std::string_view sql, const A&... args) {
    Statement s(db_, sql);
    int i = 0;
    (s.bind(++i, args), ...);
    return s;
  }
  template <class... A>
  int exec(std::string_view sql, const A&... args) {
    return query(sql, args...).run();
  }
  std::int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

 private:
  void migrate();

  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
};

// BEGIN IMMEDIATE … COMMIT, rolled back unless commit() was reached. Hold the Db lock around it.
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace vocadra::service
