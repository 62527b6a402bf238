/*
 * Tests parse_major_version, read_webview2_version and build_user_agent against registry values
 * placed in FakeOs. The version is sought under a machine key, then a user key, then a beacon
 * value. read_webview2_version reports only the first two, giving a fixed not-detected text
 * otherwise. The user agent also falls back to the beacon and finally to major 120. Each case also
 * checks that every key opened was closed again.
 */
#include "host/shell/user_agent.h"

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"

namespace plink {
namespace {

constexpr char kMachineKey[] = "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr char kUserKey[] = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr char kBeaconKey[] = "Software\\Microsoft\\Edge\\BLBeacon";

// Expected agent with the same major in both browser version tokens, followed by the fixed product
// token.
std::string agent(const std::string& m) {
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" + m +
         ".0.0.0 Safari/537.36 Edg/" + m + ".0.0.0 VimbPC/1.0.0";
}

// Whitespace around the first part is trimmed, non-ASCII spaces included, and one leading plus is
// allowed. The value must fit 32 bits, so 4294967295 parses and 4294967296 does not. Empty text, a
// minus, a doubled plus, an inner space, letters or full-width digits give nothing.
TEST(ParseMajorVersion, TakesTheTrimmedPartBeforeTheFirstDot) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> major;
  };
  const Case cases[] = {
      {"120.0.2210.91", 120},
      {" 119 .5", 119},
      {"\t\u3000119\u00a0.5", 119},
      {"+121", 121},
      {"0.0.0.0", 0},
      {"4294967295.1", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1.0", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {".5", std::nullopt},
      {"12a.0", std::nullopt},
      {"1 2.0", std::nullopt},
      {"++1", std::nullopt},
      {"\uff11\uff12", std::nullopt},  // full-width digits are not ASCII digits
      {"未检测到 WebView2 运行时", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_major_version(c.text), c.major) << c.text;
}

TEST(UserAgent, SourcesInOrderWithTheirFallbacks) {
  struct Case {
    const char* name;
    const char* machine_pv;  // nullptr: no value
    const char* user_pv;
    const char* beacon;
    const char* version;  // read_webview2_version
    const char* major;    // in the user agent
  };
  const Case cases[] = {
      {"machine only", "121.0.2277.83", nullptr, nullptr, "121.0.2277.83", "121"},
      {"user only", nullptr, "122.0.1.2", nullptr, "122.0.1.2", "122"},
      {"machine wins", "123.0.0.1", "124.0.0.1", nullptr, "123.0.0.1", "123"},
      {"empty machine pv", "", "125.1", nullptr, "125.1", "125"},
      {"beacon", nullptr, nullptr, "118.0.2088.76", "未检测到 WebView2 运行时", "118"},
      {"nothing", nullptr, nullptr, nullptr, "未检测到 WebView2 运行时", "120"},
      {"runtime 79 goes to beacon", "79.0.1", nullptr, "118.0.1", "79.0.1", "118"},
      {"beacon 79", nullptr, nullptr, "79.0.1", "未检测到 WebView2 运行时", "120"},
      {"zero runtime counts as found", "0.0.0.0", "126.0", "117.2", "0.0.0.0", "117"},
      {"unparsable beacon", nullptr, nullptr, "garbage", "未检测到 WebView2 运行时", "120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    if (c.machine_pv) os.put_registry_string(RegistryRoot::kLocalMachine, kMachineKey, "pv", c.machine_pv);
    if (c.user_pv) os.put_registry_string(RegistryRoot::kCurrentUser, kUserKey, "pv", c.user_pv);
    if (c.beacon) os.put_registry_string(RegistryRoot::kCurrentUser, kBeaconKey, "version", c.beacon);
    EXPECT_EQ(read_webview2_version(os), c.version);
    EXPECT_EQ(build_user_agent(os), agent(c.major));
    // open_registry_keys counts keys still open; zero means each open was matched by a close,
    // failing paths included.
    EXPECT_EQ(os.open_registry_keys(), 0u);
  }
}

// A DWORD pv under the user key and an access-denied open of the machine key are both treated as
// absent, which leaves only the beacon's 119.
TEST(UserAgent, UnreadableValuesAndKeysFallThrough) {
  FakeOs os;
  // A pv that is not a text value, and a machine key that refuses to open.
  os.put_registry_value(RegistryRoot::kCurrentUser, kUserKey, "pv", RegistryValue{registry_type::kDword, {1, 0, 0, 0}});
  os.put_registry_string(RegistryRoot::kLocalMachine, kMachineKey, "pv", "130.0");
  os.put_registry_string(RegistryRoot::kCurrentUser, kBeaconKey, "version", "119.0");
  os.set_registry_fault([](const FakeOs::RegistryCall& call) -> std::optional<OsError> {
    if (call.operation == "open" && call.root == RegistryRoot::kLocalMachine) return OsError{hresult::kAccessDenied, "denied"};
    return std::nullopt;
  });
  EXPECT_EQ(read_webview2_version(os), "未检测到 WebView2 运行时");
  EXPECT_EQ(build_user_agent(os), agent("119"));
  EXPECT_EQ(os.open_registry_keys(), 0u);
  // Each call reads the registry anew.
  os.put_registry_string(RegistryRoot::kCurrentUser, kUserKey, "pv", "131.0");
  // Nothing is cached: the user value written just above is picked up by the next call.
  EXPECT_EQ(build_user_agent(os), agent("131"));
}

// All three keys are opened even when none holds a value, in machine, user, beacon order, with
// only the root and path recorded for each.
TEST(UserAgent, OpensEveryKeyForReadingByItsPathAlone) {
  FakeOs os;
  (void)build_user_agent(os);
  EXPECT_EQ(os.calls(), (std::vector<std::string>{
                            std::string("open HKLM ") + kMachineKey,
                            std::string("open HKCU ") + kUserKey,
                            std::string("open HKCU ") + kBeaconKey,
                        }));
}

}  // namespace
}  // namespace plink
