#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vocadra::core {

// A missing or mistyped command argument. Caught by the dispatcher, which rejects the call with what().
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the declared arguments of one command call by key. Every reader throws ArgumentError naming the
// key and the command, so a handler that reads all its arguments first never runs half-way.
class Args {
 public:
  // `prefix` names where a nested record sits ("binding."), so errors point at the full key.
  Args(std::string_view command, const Json& object, std::string_view prefix = {});

  std::string text(const char* key) const;
  // Absent and null mean the same.
  std::optional<std::string> textOrNull(const char* key) const;
  bool boolean(const char* key) const;
  // A finite number, integer or not.
  double number(const char* key) const;
  // JSON numbers without a fraction and not negative.
  std::uint64_t unsignedInteger(const char* key) const;
  const Json& object(const char* key) const;
  // Any JSON value, null included, for commands that store what the page gives them; only absence fails.
  const Json& value(const char* key) const;

  // Members a record may leave out: absent or null give nothing; present ones must have the type.
  std::optional<std::string> optionalText(const char* key) const { return textOrNull(key); }
  std::optional<std::uint64_t> optionalUnsignedInteger(const char* key) const;
  const Json* optionalObject(const char* key) const;
  const Json* optionalArray(const char* key) const;

  const std::string& command() const { return command_; }

 private:
  const Json& required(const char* key, const char* expected) const;
  [[noreturn]] void fail(const char* key, const std::string& reason) const;

  std::uint64_t toUnsigned(const char* key, const Json& v) const;

  std::string command_;
  const Json& object_;
  std::string prefix_;
};

std::string argumentError(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace vocadra::core
