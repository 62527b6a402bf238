#include "host/shell/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/contracts/app.h"
#include "host/services/log_tail.h"
#include "host/shell/run_state.h"
#include "tests/support/temp_folder.h"
#ifndef _WIN32
#include "tests/support/file_size_limit.h"
#endif

namespace plink {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            plink::testing::utf8_path("plink-日志 测试-" + std::to_string(monotonic_now().time_since_epoch().count()) +
                                      "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "roaming");
    os_.set_known_folder(KnownFolder::kLocalAppData, root_ / "local");
    os_.set_known_folder(KnownFolder::kRoamingAppData, root_ / "roaming");
    app_.states.place(std::make_unique<Metrics>());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path local_log() const { return root_ / "local" / "com.tavrin.pc" / "logs" / "launcher.log"; }

  fs::path root_;
  FakeShell shell_;
  FakeOs os_;
  App app_{shell_, os_};
};

TEST(RunLogFormat, LineHasStampsAndMessageUnchanged) {
  EXPECT_EQ(format_log_line(1700000000, 0, "站点预检失败: x"), "[1700000000][+0ms] 站点预检失败: x\n");
  EXPECT_EQ(format_log_line(5, 1234, "a\nb"), "[5][+1234ms] a\nb\n");
}

TEST(RunLogFormat, ClockBefore1970GivesZero) {
  using namespace std::chrono;
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-100))), 0u);
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(1700000000))), 1700000000u);
}

TEST_F(RunLogTest, FirstLineCreatesTheFolderAndLaterRunsAppend) {
  log_line(app_, "first");
  ASSERT_TRUE(fs::exists(local_log()));
  EXPECT_EQ(get_state<Metrics>(app_).log_path, local_log());

  // A second run: a fresh Metrics resolves the same file and appends below.
  FakeShell shell2;
  App second(shell2, os_);
  second.states.place(std::make_unique<Metrics>());
  log_line(second, "second\nline");

  std::string text = read_all(local_log());
  EXPECT_NE(text.find("ms] first\n"), std::string::npos);
  EXPECT_LT(text.find("first"), text.find("second"));
  EXPECT_NE(text.find("ms] second\nline\n"), std::string::npos);
}

TEST_F(RunLogTest, InvalidUtf8BecomesReplacementCharactersAndTheLogStaysReadable) {
  log_line(app_, "before");
  // A raw byte from a server's header and a message in another code page (GBK "错误").
  log_line(app_, "redirect to https://x/\xFF");
  log_line(app_, "\xB4\xED\xCE\xF3 \xE9\x94");
  const std::string r = "\xEF\xBF\xBD";
  auto tail = read_log_tail(local_log());
  ASSERT_EQ(tail.size(), 3u) << read_all(local_log());
  auto message = [](const std::string& line) { return line.substr(line.find("ms] ") + 4); };
  EXPECT_EQ(message(tail[0]), "before");
  EXPECT_EQ(message(tail[1]), "redirect to https://x/" + r);
  EXPECT_EQ(message(tail[2]), r + r + r + r + " " + r);
}

TEST_F(RunLogTest, FallsBackToRoamingFolderWithoutLogsSubfolder) {
  os_.set_known_folder(KnownFolder::kLocalAppData, std::nullopt);
  log_line(app_, "x");
  EXPECT_TRUE(fs::exists(root_ / "roaming" / "com.tavrin.pc" / "launcher.log"));
  EXPECT_FALSE(fs::exists(root_ / "roaming" / "com.tavrin.pc" / "logs"));
}

TEST_F(RunLogTest, NoFolderWritesNothingAndRetriesNextTime) {
  os_.set_known_folder(KnownFolder::kLocalAppData, std::nullopt);
  os_.set_known_folder(KnownFolder::kRoamingAppData, std::nullopt);
  log_line(app_, "lost");
  EXPECT_FALSE(get_state<Metrics>(app_).log_path.has_value());

  os_.set_known_folder(KnownFolder::kLocalAppData, root_ / "local");
  log_line(app_, "kept");
  EXPECT_NE(read_all(local_log()).find("kept"), std::string::npos);
}

TEST_F(RunLogTest, DeletedFolderLosesLaterLinesOfTheRun) {
  log_line(app_, "one");
  fs::remove_all(root_ / "local" / "com.tavrin.pc");
  log_line(app_, "two");
  EXPECT_FALSE(fs::exists(local_log()));
  EXPECT_EQ(get_state<Metrics>(app_).log_path, local_log());
}

TEST_F(RunLogTest, WithoutMetricsNothingIsWritten) {
  FakeShell shell;
  App bare(shell, os_);
  log_line(bare, "x");
  EXPECT_FALSE(fs::exists(local_log()));
}

#ifndef _WIN32
// A full disk loses the line, never a part of it: the file stays whole lines of valid UTF-8, and the diagnostics
// go on showing its tail, this run and the next.
TEST_F(RunLogTest, AFullDiskLosesWholeLinesOnly) {
  log_line(app_, "站点预检失败: 一");
  const std::string before = read_all(local_log());
  std::string message = "站点预检异常 ";
  for (int i = 0; i < 20; ++i) message += "站";
  for (std::size_t room : {std::size_t{0}, std::size_t{35}, before.size() + 10}) {
    SCOPED_TRACE(room);
    plink::testing::FileSizeLimit full(before.size() + room);
    ASSERT_TRUE(full.set());
    log_line(app_, message);
    EXPECT_EQ(read_all(local_log()), before);
  }
  auto tail = read_log_tail(local_log());
  ASSERT_EQ(tail.size(), 1u) << read_all(local_log());
  EXPECT_EQ(tail[0] + "\n", before);
  log_line(app_, "二");
  tail = read_log_tail(local_log());
  ASSERT_EQ(tail.size(), 2u) << read_all(local_log());
  EXPECT_EQ(tail[1].substr(tail[1].find("ms] ") + 4), "二");
}
#endif

TEST_F(RunLogTest, ConcurrentWritersProduceWholeLines) {
  const std::string a(5000, 'a');
  const std::string b(5000, 'b');
  std::thread t1([&] {
    for (int i = 0; i < 50; ++i) log_line(app_, a);
  });
  std::thread t2([&] {
    for (int i = 0; i < 50; ++i) log_line(app_, b);
  });
  t1.join();
  t2.join();
  std::istringstream lines(read_all(local_log()));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    auto body = line.substr(line.find("ms] ") + 4);
    EXPECT_TRUE(body == a || body == b) << "interleaved line of " << line.size() << " bytes";
  }
  EXPECT_EQ(count, 100);
}

}  // namespace
}  // namespace plink
