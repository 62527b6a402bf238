/*
 * Tests the diagnostics service: the log tail reader, and the report that puts the Windows
 * identity from registry values, the run's metrics and that tail into one JSON object. The reader
 * is driven with several piece sizes to show its answer does not depend on how the file is split
 * into reads. It is also driven with files larger than kLogTailStretch, folders, links and special
 * files, to show it reads only the file's final stretch. Report tests seed the FakeOs registry and
 * the Metrics state in the App before calling diagnostics_report or get_diagnostics.
 */
#include "host/services/diagnostics.h"

#include <filesystem>
#include <fstream>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/contracts/app.h"
#include "host/services/log_tail.h"
#include "host/shell/run_state.h"
#include "tests/support/temp_folder.h"

namespace plink {
namespace {

// Key under the local-machine root from which the report reads ProductName, CurrentBuildNumber and
// DisplayVersion.
constexpr char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class TempFolder : public plink::testing::TempFolder {
 public:
  // The folder prefix holds non-ASCII characters and a space, so every log path the reader opens
  // carries such a name.
  TempFolder() : plink::testing::TempFolder("plink-诊断 日志-") {}
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    auto p = path() / name;
    // Binary mode writes CR bytes and invalid bytes exactly as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

// Gives "line N\n" for each N from `from` to `to` inclusive; numbered below gives the same lines
// without line feeds, the way the reader returns them.
std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

TEST(ReadLogTail, FollowsTheLineRulesWhateverThePieceSize) {
  const std::string long_line(1000, 'x');
  std::string forty_long;
  for (int i = 0; i < 40; ++i) forty_long += std::to_string(i) + long_line + "\n";
  std::vector<std::string> last_thirty_long;
  for (int i = 10; i < 40; ++i) last_thirty_long.push_back(std::to_string(i) + long_line);

  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF pairs", "a\r\nb\r\n", {"a", "b"}},
      {"empty line kept", "a\n\nb", {"a", "", "b"}},
      {"only a line feed", "\n", {""}},
      {"empty file", "", {}},
      {"last line without LF keeps its CR", "a\nb\r", {"a", "b\r"}},
      {"lone CR inside a line", "a\rb\n", {"a\rb"}},
      {"three lines", numbered_lines(1, 3), numbered(1, 3)},
      {"thirty-one lines", numbered_lines(1, 31), numbered(2, 31)},
      {"thirty-one lines and a partial one", numbered_lines(1, 31) + "tail", [] {
         auto v = numbered(3, 31);
         v.push_back("tail");
         return v;
       }()},
      {"long lines", forty_long, last_thirty_long},
      {"multi-byte text", "站点预检失败: 网络错误\n😀\n", {"站点预检失败: 网络错误", "😀"}},
      {"invalid byte far before the tail", "\xff\n" + numbered_lines(1, 100), {}},
      {"truncated sequence at the end", numbered_lines(1, 3) + "\xe7\xab", {}},
      {"overlong form", "a\n\xc0\xaf\n", {}},
      {"surrogate", "a\n\xed\xa0\x80\n", {}},
      {"above U+10FFFF", "a\n\xf4\x90\x80\x80\n", {}},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    auto path = folder.write("launcher.log", c.bytes);
    // Pieces of 1, 2, 3 and 7 bytes split CR LF pairs and multi-byte characters across reads,
    // while 1 << 20 reads these files in one piece; each size must give the same lines.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 20}) {
      SCOPED_TRACE(c.name + " / piece " + std::to_string(piece));
      EXPECT_EQ(read_log_tail(path, 30, piece), c.lines);
    }
  }
  // A missing file gives an empty list rather than an error.
  EXPECT_TRUE(read_log_tail(folder.path() / "missing.log").empty());
}

// Lines for a failure message: long ones shortened.
std::string summary(const std::vector<std::string>& lines) {
  std::string out = std::to_string(lines.size()) + " lines:";
  for (const auto& line : lines) {
    // Lines over 20 bytes show only their first 20 bytes and their length, so lines the size of
    // the stretch do not flood the failure output.
    out += " [" + (line.size() > 20 ? line.substr(0, 20) + "... (" + std::to_string(line.size()) + " bytes)" : line) + "]";
  }
  return out;
}

// Whatever lies at the log's path, the reader returns with an answer drawn from the file's last stretch.
TEST(ReadLogTail, ReadsOnlyTheLastStretchOfARegularFile) {
  namespace fs = std::filesystem;
  const std::size_t stretch = kLogTailStretch;
  const auto bytes = [](std::string text) {
    // Turns a text into a maker that writes exactly those bytes to the given path.
    return [text = std::move(text)](const fs::path& p) { std::ofstream(p, std::ios::binary) << text; };
  };
  // Many lines: the file is larger than the stretch.
  const std::string many = numbered_lines(1, 500000);
  ASSERT_GT(many.size(), stretch);
  // Boundary cases: "a\nfirst\n" plus stretch-7 bytes and a line feed is stretch+2 bytes long, so
  // the stretch starts at offset 2, right at "first", which is kept. With stretch-6 bytes the
  // stretch starts at offset 3, inside "first", so that partial line is dropped.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> lines;
  } cases[] = {
      {"ordinary lines beyond the stretch", bytes(many), numbered(499971, 500000)},
      {"an invalid byte before the stretch is not read", bytes("\xff\n" + many), numbered(499971, 500000)},
      {"one line longer than the stretch", bytes(std::string(stretch + 100, 'x')), {}},
      {"a line longer than the stretch, then lines", bytes(std::string(stretch + 100, 'x') + "\n" + numbered_lines(1, 3)),
       numbered(1, 3)},
      {"a line that begins right at the stretch", bytes("a\nfirst\n" + std::string(stretch - 7, 'y') + "\n"),
       {"first", std::string(stretch - 7, 'y')}},
      {"a line that begins one byte before it", bytes("a\nfirst\n" + std::string(stretch - 6, 'y') + "\n"),
       {std::string(stretch - 6, 'y')}},
      {"a NUL stretch left by a power loss, then lines of a later run",
       [](const fs::path& p) {
         // resize_file grows the empty file to 1 GiB of zero bytes before three lines are
         // appended, so reading the whole file would be far beyond the stretch.
         std::ofstream(p, std::ios::binary).close();
         fs::resize_file(p, std::uintmax_t{1} << 30);
         std::ofstream(p, std::ios::binary | std::ios::app) << numbered_lines(1, 3);
       },
       // The later run's first line ends the NUL line, which began long before the stretch.
       numbered(2, 3)},
      {"a short NUL stretch is a line of its own", bytes(std::string(100, '\0') + "\n" + numbered_lines(1, 1)),
       {std::string(100, '\0'), "line 1"}},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, {}},
#ifndef _WIN32
      {"a link to a log", [&](const fs::path& p) {
         // The real file sits next to the link, and the reader follows the link to it.
         bytes(numbered_lines(1, 2))(p.string() + ".real");
         fs::create_symlink(p.string() + ".real", p);
       }, numbered(1, 2)},
      {"a FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, {}},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, {}},
#endif
  };
  // Each case gets a fresh folder, so a link, FIFO or directory made at the log path does not
  // carry over to the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path path = folder.path() / "launcher.log";
    c.make(path);
    auto lines = read_log_tail(path);
    // Lines are compared with == and printed through summary, so huge expected lines are not
    // dumped whole on failure.
    EXPECT_TRUE(lines == c.lines) << "answered " << summary(lines) << ", expected " << summary(c.lines);
  }
}

class Diagnostics : public ::testing::Test {
 protected:
  // diagnostics_report reads Metrics through get_state, so the state must be placed before any
  // report.
  void SetUp() override { app_.states.place(std::make_unique<Metrics>()); }
  Metrics& metrics() { return get_state<Metrics>(app_); }

  FakeShell shell_;
  FakeOs os_;
  App app_{shell_, os_};
};

// With untouched metrics every timing is 0, site_ok is false, last_error is null and log_tail is
// empty. os_build joins CurrentBuildNumber and DisplayVersion as "22631 (23H2)", and the fields
// keep a fixed order in the dump.
TEST_F(Diagnostics, BeforeAnyProbe) {
  os_.put_registry_string(RegistryRoot::kLocalMachine, kVersionKey, "ProductName", "Windows 11 Pro");
  os_.put_registry_string(RegistryRoot::kLocalMachine, kVersionKey, "CurrentBuildNumber", "22631");
  os_.put_registry_string(RegistryRoot::kLocalMachine, kVersionKey, "DisplayVersion", "23H2");
  EXPECT_EQ(diagnostics_report(app_).dump(),
            "{\"app_version\":\"0.2.0\",\"os_name\":\"Windows 11 Pro\",\"os_build\":\"22631 (23H2)\","
            "\"webview2_version\":\"未检测到 WebView2 运行时\",\"window_created_ms\":0,\"splash_ready_ms\":0,"
            "\"site_checked_ms\":0,\"site_ok\":false,\"site_status\":0,\"http_elapsed_ms\":0,\"last_error\":null,"
            "\"log_tail\":[]}");
  // Every registry key opened for the report has been closed again.
  EXPECT_EQ(os_.open_registry_keys(), 0u);
}

// Each registry value falls back to empty text on its own; only a missing key makes os_name
// "windows" and os_build empty. A missing build value still leaves the " ()" frame, and texts are
// used untrimmed.
TEST_F(Diagnostics, WindowsIdentityFallsBackValueByValue) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;  // none at all: no key
    std::string os_name, os_build;
    bool product_name_as_number = false;
  } cases[] = {
      {"key missing", {}, "windows", ""},
      {"DisplayVersion missing", {{"ProductName", "W"}, {"CurrentBuildNumber", "19045"}}, "W", "19045 ()"},
      {"both build values missing", {{"ProductName", "W"}}, "W", " ()"},
      {"ProductName a number, texts untrimmed", {{"CurrentBuildNumber", " 1 "}, {"DisplayVersion", "x "}}, "",
       " 1  (x )", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh FakeOs and App per case keep registry values from earlier cases out of the report.
    FakeOs os;
    App app(shell_, os);
    app.states.place(std::make_unique<Metrics>());
    for (const auto& [name, text] : c.values) {
      os.put_registry_string(RegistryRoot::kLocalMachine, kVersionKey, name, text);
    }
    if (c.product_name_as_number) {
      // A number is no text value and reads as empty.
      os.put_registry_value(RegistryRoot::kLocalMachine, kVersionKey, "ProductName",
                            RegistryValue{registry_type::kDword, {1, 0, 0, 0}});
    }
    auto report = diagnostics_report(app);
    EXPECT_EQ(report["os_name"], c.os_name);
    EXPECT_EQ(report["os_build"], c.os_build);
  }
}

TEST_F(Diagnostics, ReportsMetricsAndTheLogOfThisRunOnly) {
  TempFolder folder;
  auto log = folder.write("launcher.log", numbered_lines(1, 31));
  metrics().window_created_ms = 42;
  // The largest 64-bit unsigned value must pass into the report unchanged.
  metrics().splash_ready_ms = 18446744073709551615u;
  metrics().site_checked_ms = 900;
  metrics().site_ok = true;
  metrics().site_status = 200;
  metrics().http_elapsed_ms = 35;
  metrics().last_error = "网络错误：error sending request for url (https://vimbala.example/)";

  // No line written in this run: the file of earlier runs is not shown.
  auto before = diagnostics_report(app_);
  EXPECT_EQ(before["log_tail"], nlohmann::ordered_json::array());

  // Once log_path points at the 31-line file, the tail holds its last 30 lines, 2 through 31.
  metrics().log_path = log;
  auto report = diagnostics_report(app_);
  EXPECT_EQ(report["window_created_ms"], 42u);
  EXPECT_EQ(report["splash_ready_ms"], 18446744073709551615u);
  EXPECT_EQ(report["site_checked_ms"], 900u);
  EXPECT_EQ(report["site_ok"], true);
  EXPECT_EQ(report["site_status"], 200u);
  EXPECT_EQ(report["http_elapsed_ms"], 35u);
  EXPECT_EQ(report["last_error"], "网络错误：error sending request for url (https://vimbala.example/)");
  ASSERT_EQ(report["log_tail"].size(), 30u);
  EXPECT_EQ(report["log_tail"].front(), "line 2");
  EXPECT_EQ(report["log_tail"].back(), "line 31");

  // The command's answer carries the same values.
  auto answer = get_diagnostics(app_);
  ASSERT_TRUE(answer.ok());
  // The answer carries all 12 keys of the report.
  EXPECT_EQ(answer->size(), 12u);
  EXPECT_EQ((*answer)["log_tail"].size(), 30u);
}

}  // namespace
}  // namespace plink
