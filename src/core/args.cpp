#include "core/args.h"

#include <cmath>

namespace vocadra::core {
namespace {

const char* typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "text";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    default:
      return "an unsupported value";
  }
}

}  // namespace

std::string argumentError(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

Args::Args(std::string_view command, const Json& object, std::string_view prefix)
    : command_(command), object_(object), prefix_(prefix) {}

void Args::fail(const char* key, const std::string& reason) const {
  throw ArgumentError(argumentError(command_, prefix_ + key, reason));
}

const Json& Args::required(const char* key, const char* expected) const {
  auto it = object_.find(key);
  if (it == object_.end()) fail(key, std::string("missing required ") + expected);
  return *it;
}

std::string Args::text(const char* key) const {
  const Json& v = required(key, "text");
  if (!v.is_string()) fail(key, std::string("expected text, got ") + typeName(v));
  return v.get<std::string>();
}

std::optional<std::string> Args::textOrNull(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) fail(key, std::string("expected text or null, got ") + typeName(*it));
  return it->get<std::string>();
}

bool Args::boolean(const char* key) const {
  const Json& v = required(key, "boolean");
  if (!v.is_boolean()) fail(key, std::string("expected a boolean, got ") + typeName(v));
  return v.get<bool>();
}

double Args::number(const char* key) const {
  const Json& v = required(key, "number");
  if (!v.is_number()) fail(key, std::string("expected a number, got ") + typeName(v));
  const double d = v.get<double>();
  if (!std::isfinite(d)) fail(key, "expected a finite number");
  return d;
}

std::uint64_t Args::unsignedInteger(const char* key) const {
  return toUnsigned(key, required(key, "unsigned integer"));
}

std::optional<std::uint64_t> Args::optionalUnsignedInteger(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return std::nullopt;
  return toUnsigned(key, *it);
}

const Json& Args::value(const char* key) const {
  return required(key, "value");
}

const Json* Args::optionalObject(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  if (!it->is_object()) fail(key, std::string("expected an object, got ") + typeName(*it));
  return &*it;
}

const Json* Args::optionalArray(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  if (!it->is_array()) fail(key, std::string("expected an array, got ") + typeName(*it));
  return &*it;
}

std::uint64_t Args::toUnsigned(const char* key, const Json& v) const {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    // Values built in C++ (or "-0" on the wire) are signed even when they are not negative.
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    fail(key, "expected an unsigned integer, got a negative number");
  }
  if (v.is_number_float()) {
    // Pages serialise whole numbers without a fraction; 1e3 still parses as a float here.
    const double d = v.get<double>();
    if (std::isfinite(d) && d >= 0 && d <= 9007199254740992.0 && std::floor(d) == d)
      return static_cast<std::uint64_t>(d);
    fail(key, d < 0 ? "expected an unsigned integer, got a negative number"
                    : "expected an unsigned integer, got a number with a fraction");
  }
  fail(key, std::string("expected an unsigned integer, got ") + typeName(v));
}

const Json& Args::object(const char* key) const {
  const Json& v = required(key, "object");
  if (!v.is_object()) fail(key, std::string("expected an object, got ") + typeName(v));
  return v;
}

}  // namespace vocadra::core
