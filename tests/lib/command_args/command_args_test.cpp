/*
 * Tests read_command_arg, which takes one named argument out of a command's JSON payload and
 * checks its kind against an ArgType. A successful read returns the JSON value itself. A failure
 * returns one message that names the key and the command and then gives a cause, and these tests
 * compare that message word for word. A null payload, a payload that is not an object, an absent
 * or differently spelled key, and each clash between the value's JSON kind and the wanted type
 * each have their own cause text.
 */
#include "host/lib/command_args/command_args.h"

#include <gtest/gtest.h>

#include <string>

namespace plink::args {
namespace {

using nlohmann::json;

// Returns the error text of a read that is meant to fail. If the read succeeds instead,
// EXPECT_FALSE records the failure and an empty string comes back, so error() is never called on a
// success and the caller's comparison fails as well.
std::string failure_of(const json* payload, std::string_view command, std::string_view key, ArgType type) {
  auto r = read_command_arg(payload, command, key, type);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : r.error();
}

TEST(ReadCommandArg, AcceptsValuesOfTheWantedType) {
  // ms holds the largest std::uint64_t, so the kU64 read is checked at the very top of its range,
  // and zero and neg0 check the bottom.
  const json payload = json::parse(R"({"action":"reload","enabled":false,"ms":18446744073709551615,"zero":0,
                                      "neg0":-0,"x":1})");
  auto action = read_command_arg(&payload, "nav_action", "action", ArgType::kString);
  ASSERT_TRUE(action.ok());
  EXPECT_EQ(action.value(), "reload");
  auto enabled = read_command_arg(&payload, "set_autostart", "enabled", ArgType::kBool);
  ASSERT_TRUE(enabled.ok());
  EXPECT_EQ(enabled.value(), false);
  auto ms = read_command_arg(&payload, "report_splash_shown", "ms", ArgType::kU64);
  ASSERT_TRUE(ms.ok());
  EXPECT_EQ(ms.value().get<std::uint64_t>(), 18446744073709551615ULL);
  auto zero = read_command_arg(&payload, "report_splash_shown", "zero", ArgType::kU64);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero.value().get<std::uint64_t>(), 0U);
  // neg0 shows that a signed zero comes back as an unsigned number, so callers that test
  // is_number_unsigned accept it and read it as 0.
  auto neg0 = read_command_arg(&payload, "report_splash_shown", "neg0", ArgType::kU64);
  ASSERT_TRUE(neg0.ok());
  EXPECT_TRUE(neg0.value().is_number_unsigned());
  EXPECT_EQ(neg0.value().get<std::uint64_t>(), 0U);
}

TEST(ReadCommandArg, BytesPayloadAndMissingKey) {
  // A null payload pointer means the call carried bytes instead of JSON, and it gets its own cause
  // rather than a missing-key message.
  EXPECT_EQ(failure_of(nullptr, "report_splash_shown", "ms", ArgType::kU64),
            "invalid args `ms` for command `report_splash_shown`: command report_splash_shown expected a value "
            "for key ms but the IPC call used a bytes payload");
  const json empty = json::object();
  EXPECT_EQ(failure_of(&empty, "nav_action", "action", ArgType::kString),
            "invalid args `action` for command `nav_action`: command nav_action missing required key action");
  // Anything but an object has no keys at all.
  for (const char* text : {"[\"action\"]", "\"action\"", "null", "3"}) {
    const json payload = json::parse(text);
    // Arrays, strings, null and numbers all report a missing key, not a type error, even though
    // the array holds the key's name as an element.
    EXPECT_EQ(failure_of(&payload, "nav_action", "action", ArgType::kString),
              "invalid args `action` for command `nav_action`: command nav_action missing required key action")
        << text;
  }
  // Key match is exact.
  const json other_case = json::parse(R"({"Action":"back","action ":"back"})");
  // Both near-miss keys hold valid strings, so any loose or case-blind match would turn this into
  // a success.
  EXPECT_EQ(failure_of(&other_case, "nav_action", "action", ArgType::kString),
            "invalid args `action` for command `nav_action`: command nav_action missing required key action");
}

TEST(ReadCommandArg, TypeMismatchTexts) {
  struct Case {
    const char* value;
    ArgType type;
    const char* cause;
  };
  // Type clashes say "invalid type" and name the JSON kind that was found: strings are quoted and
  // escaped, scalars are put in backticks, and arrays and objects are called sequence and map.
  // Floats always print with a fractional part, so 1e3 shows as 1000.0, and 18446744073709551616
  // is one past the u64 limit, so it arrives as a float. Only negative integers read as kU64 say
  // "invalid value", because their kind is right and only the value is out of range.
  const Case cases[] = {
      {R"("true")", ArgType::kBool, R"(invalid type: string "true", expected a boolean)"},
      {"1", ArgType::kBool, "invalid type: integer `1`, expected a boolean"},
      {"0.0", ArgType::kBool, "invalid type: floating point `0.0`, expected a boolean"},
      {"null", ArgType::kBool, "invalid type: null, expected a boolean"},
      {"null", ArgType::kString, "invalid type: null, expected a string"},
      {"true", ArgType::kString, "invalid type: boolean `true`, expected a string"},
      {"-7", ArgType::kString, "invalid type: integer `-7`, expected a string"},
      {"[]", ArgType::kString, "invalid type: sequence, expected a string"},
      {R"({"a":1})", ArgType::kString, "invalid type: map, expected a string"},
      {R"("a\"b\\c\n")", ArgType::kU64, R"(invalid type: string "a\"b\\c\n", expected u64)"},
      {"1234.5", ArgType::kU64, "invalid type: floating point `1234.5`, expected u64"},
      {"5.0", ArgType::kU64, "invalid type: floating point `5.0`, expected u64"},
      {"1e3", ArgType::kU64, "invalid type: floating point `1000.0`, expected u64"},
      {"-1.5e-3", ArgType::kU64, "invalid type: floating point `-0.0015`, expected u64"},
      {"18446744073709551616", ArgType::kU64,
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"-1", ArgType::kU64, "invalid value: integer `-1`, expected u64"},
      {"-9223372036854775808", ArgType::kU64, "invalid value: integer `-9223372036854775808`, expected u64"},
      {R"("5")", ArgType::kU64, R"(invalid type: string "5", expected u64)"},
      {"false", ArgType::kU64, "invalid type: boolean `false`, expected u64"},
  };
  for (const Case& c : cases) {
    // Each value is wrapped as {"k":value}, so it reaches the reader through a real object lookup
    // under the key k.
    const json payload = json::parse(std::string(R"({"k":)") + c.value + "}");
    EXPECT_EQ(failure_of(&payload, "cmd", "k", c.type), std::string("invalid args `k` for command `cmd`: ") + c.cause)
        << c.value;
  }
}

}  // namespace
}  // namespace plink::args
