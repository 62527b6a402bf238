/*
 * Checks that a command's JSON payload holds a key of the wanted type, and builds the failure text
 * otherwise. describe names the value found, expected_text names the type wanted, and
 * read_command_arg wraps the cause with the key and command names.
 */
#include "host/lib/command_args/command_args.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string>

namespace plink::args {
namespace {

// Shortest round-trip digits without an exponent; a ".0" marks an integral float as a float.
std::string float_text(double v) {
  std::array<char, 400> buf{};
  // The fixed format never uses an exponent, so 1e20 prints all its digits; 400 characters hold
  // the longest fixed form of a double.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  std::string s = ec == std::errc{} ? std::string(buf.data(), end) : std::string("NaN");
  // A text of only digits and an optional minus means no fraction was printed, so 2.0 becomes
  // "2.0" while 1.5 stays as printed.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[12];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// How the JSON reader names a value of the wrong type.
std::string describe(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case T::string: return "string " + quoted(v.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: break;
  }
  return "unit value";
}

const char* expected_text(ArgType type) {
  switch (type) {
    case ArgType::kString: return "a string";
    case ArgType::kBool: return "a boolean";
    case ArgType::kU64: return "u64";
  }
  return "a value";
}

// Empty when the value has the wanted type; otherwise the reader's cause text.
std::string type_failure(const nlohmann::json& v, ArgType type) {
  bool fits = false;
  switch (type) {
    case ArgType::kString: fits = v.is_string(); break;
    case ArgType::kBool: fits = v.is_boolean(); break;
    case ArgType::kU64:
      // is_number_integer() also holds for unsigned values; only the signed kind can be negative.
      if (v.type() == nlohmann::json::value_t::number_integer && v.get<std::int64_t>() < 0) {
        // A negative integer is of the right kind but the wrong value: -5 gives "invalid value:
        // integer `-5`, expected u64", while 1.5 gives "invalid type: floating point `1.5`,
        // expected u64".
        return "invalid value: " + describe(v) + ", expected " + expected_text(type);
      }
      fits = v.is_number_integer();
      break;
  }
  return fits ? std::string() : "invalid type: " + describe(v) + ", expected " + expected_text(type);
}

}  // namespace

plink::Result<nlohmann::json> read_command_arg(const nlohmann::json* payload, std::string_view command,
                                               std::string_view key, ArgType type) {
  const std::string cmd(command);
  const std::string k(key);
  // Every cause is wrapped as "invalid args `id` for command `open`: " followed by the cause.
  auto fail = [&](const std::string& cause) {
    return plink::make_error("invalid args `" + k + "` for command `" + cmd + "`: " + cause);
  };
  if (payload == nullptr) {
    return fail("command " + cmd + " expected a value for key " + k + " but the IPC call used a bytes payload");
  }
  // A payload that is not an object gets the same cause as an absent key.
  if (!payload->is_object()) return fail("command " + cmd + " missing required key " + k);
  auto it = payload->find(k);
  if (it == payload->end()) return fail("command " + cmd + " missing required key " + k);
  std::string cause = type_failure(*it, type);
  if (!cause.empty()) return fail(cause);
  // Rebuilt from uint64, so the answer is of the unsigned kind even when the payload stored 7 as a
  // signed integer.
  if (type == ArgType::kU64) return nlohmann::json(it->get<std::uint64_t>());
  return *it;
}

}  // namespace plink::args
