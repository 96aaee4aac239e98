#include <gtest/gtest.h>

#include <functional>

#include "core/args.h"

namespace vocadra::core {
namespace {

struct ReadCase {
  const char* name;
  const char* json;
  std::function<Json(const Args&)> read;
  Json expected;        // when the read succeeds
  const char* failure;  // substring of the argument error, or nullptr
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ArgsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ArgsRead, ReadsOrRejectsNamingKeyAndCommand) {
  const ReadCase& c = GetParam();
  const Json object = Json::parse(c.json);
  const Args args("some_command", object);
  if (!c.failure) {
    EXPECT_EQ(c.read(args), c.expected);
    return;
  }
  try {
    c.read(args);
    FAIL() << "expected an argument error";
  } catch (const ArgumentError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("`some_command`"), std::string::npos) << text;
    EXPECT_NE(text.find(c.failure), std::string::npos) << text;
  }
}

const auto text = [](const Args& a) { return Json(a.text("value")); };
const auto textOrNull = [](const Args& a) {
  auto v = a.textOrNull("name");
  return v ? Json(*v) : Json(nullptr);
};
const auto boolean = [](const Args& a) { return Json(a.boolean("paused")); };
const auto unsignedInt = [](const Args& a) { return Json(a.unsignedInteger("maxAgeSecs")); };
const auto object = [](const Args& a) { return a.object("binding"); };
const auto number = [](const Args& a) { return Json(a.number("x")); };

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgsRead,
    ::testing::Values(ReadCase{"text", R"({"value":"x y"})", text, "x y", nullptr},
                      ReadCase{"text_empty", R"({"value":""})", text, "", nullptr},
                      ReadCase{"text_missing", R"({})", text, nullptr, "`value`"},
                      ReadCase{"text_null", R"({"value":null})", text, nullptr, "`value`"},
                      ReadCase{"text_number", R"({"value":5})", text, nullptr, "`value`"},
                      ReadCase{"text_key_case", R"({"Value":"x"})", text, nullptr, "`value`"},
                      ReadCase{"text_or_null_absent", R"({})", textOrNull, nullptr, nullptr},
                      ReadCase{"text_or_null_null", R"({"name":null})", textOrNull, nullptr, nullptr},
                      ReadCase{"text_or_null_text", R"({"name":"USB mic"})", textOrNull, "USB mic", nullptr},
                      ReadCase{"text_or_null_bool", R"({"name":true})", textOrNull, nullptr, "`name`"},
                      ReadCase{"bool_true", R"({"paused":true})", boolean, true, nullptr},
                      ReadCase{"bool_as_number", R"({"paused":1})", boolean, nullptr, "`paused`"},
                      ReadCase{"bool_as_text", R"({"paused":"true"})", boolean, nullptr, "`paused`"},
                      ReadCase{"uint", R"({"maxAgeSecs":604800})", unsignedInt, 604800, nullptr},
                      ReadCase{"uint_zero", R"({"maxAgeSecs":0})", unsignedInt, 0, nullptr},
                      ReadCase{"uint_exponent", R"({"maxAgeSecs":1e3})", unsignedInt, 1000, nullptr},
                      ReadCase{"uint_negative", R"({"maxAgeSecs":-1})", unsignedInt, nullptr, "negative"},
                      ReadCase{"uint_negative_zero", R"({"maxAgeSecs":-0})", unsignedInt, 0, nullptr},
                      ReadCase{"uint_fraction", R"({"maxAgeSecs":1.5})", unsignedInt, nullptr, "fraction"},
                      ReadCase{"uint_negative_fraction", R"({"maxAgeSecs":-0.5})", unsignedInt, nullptr,
                               "negative"},
                      ReadCase{"uint_text", R"({"maxAgeSecs":"10"})", unsignedInt, nullptr, "`maxAgeSecs`"},
                      ReadCase{"number_negative_fraction", R"({"x":-12.5})", number, -12.5, nullptr},
                      ReadCase{"number_integer", R"({"x":1920})", number, 1920.0, nullptr},
                      ReadCase{"number_text", R"({"x":"5"})", number, nullptr, "`x`"},
                      ReadCase{"number_missing", R"({})", number, nullptr, "`x`"},
                      ReadCase{"object", R"({"binding":{"kind":"key"}})", object,
                               Json::parse(R"({"kind":"key"})"), nullptr},
                      ReadCase{"object_array", R"({"binding":[]})", object, nullptr, "`binding`"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocadra::core
