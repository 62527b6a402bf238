/*
 * Tests the file I/O contract: open_file in its create-new, append, replace and read modes,
 * append_whole, read_whole_file, and environment_variable. The paths and values contain characters
 * beyond ASCII and a space. Failures carry the platform's error code (a Windows error or errno)
 * and a message. On POSIX, FileSizeLimit caps how far the file may grow, which lets the tests
 * check that a failed append_whole leaves the file as it was.
 */
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>

#include "tests/support/file_size_limit.h"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/contracts/file_io.h"
#include "tests/support/temp_folder.h"

namespace plink {
namespace {

namespace fs = std::filesystem;

// A folder as a profile beyond ASCII gives it: Chinese characters and a space.
class FileIoTest : public ::testing::Test {
 protected:
  // The folder prefix and the file name both contain Chinese characters, and the prefix has a
  // space, so the functions are exercised on such paths.
  plink::testing::TempFolder folder_{"plink-文件 测试-"};
  fs::path file_ = folder_.path() / u8"张三 的文件.txt";
};

// Records a failed read as a test failure and returns an empty string, so comparisons still run.
std::string contents(const fs::path& path) {
  auto bytes = read_whole_file(path);
  EXPECT_TRUE(bytes) << bytes.failure().message;
  return bytes ? *bytes : std::string();
}

void write(File& file, const std::string& text) {
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file.get()), text.size());
}

#ifdef _WIN32
// The expected failure codes differ by platform: Windows error codes here, errno values otherwise.
constexpr int kExists = ERROR_FILE_EXISTS;
constexpr int kMissing = ERROR_FILE_NOT_FOUND;
#else
constexpr int kExists = EEXIST;
constexpr int kMissing = ENOENT;
#endif

TEST_F(FileIoTest, ExclusiveCreateRefusesAnExistingFile) {
  auto first = open_file(file_, FileMode::kCreateNew);
  ASSERT_TRUE(first) << first.failure().message;
  write(*first, "installer");
  // Closing the file first flushes "installer", so the second open finds an existing file with
  // that content.
  first->reset();

  auto second = open_file(file_, FileMode::kCreateNew);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.failure().code, kExists);
  EXPECT_FALSE(second.failure().message.empty());
  EXPECT_EQ(contents(file_), "installer");
}

TEST_F(FileIoTest, AppendCreatesThenAddsAtTheEnd) {
  // Each pass opens the file anew and closes it at the end of the scope; the second open appends
  // instead of truncating.
  for (const char* line : {"[1][+0ms] 一\n", "[2][+5ms] 二\n"}) {
    auto file = open_file(file_, FileMode::kAppend);
    ASSERT_TRUE(file) << file.failure().message;
    write(*file, line);
  }
  EXPECT_EQ(contents(file_), "[1][+0ms] 一\n[2][+5ms] 二\n");

  // Replace mode truncates, leaving only the new text.
  auto replaced = open_file(file_, FileMode::kReplace);
  ASSERT_TRUE(replaced) << replaced.failure().message;
  write(*replaced, "new");
  replaced->reset();
  EXPECT_EQ(contents(file_), "new");
}

TEST_F(FileIoTest, AppendWholeCreatesThenAddsAtTheEnd) {
  for (const char* line : {"[1][+0ms] 一\n", "[2][+5ms] 二\n"}) {
    auto done = append_whole(file_, line);
    EXPECT_TRUE(done) << done.failure().message;
  }
  EXPECT_EQ(contents(file_), "[1][+0ms] 一\n[2][+5ms] 二\n");
}

#ifndef _WIN32
// A full disk: whatever part of the bytes would fit, the file keeps exactly what it held before.
TEST_F(FileIoTest, AppendWholeOnAFullDiskLeavesTheFileAsItWas) {
  const std::string before = "[1][+0ms] 站点预检失败: 一\n";
  const std::string line = "[2][+9ms] 站点预检异常 HTTP 503\n";
  struct Case {
    const char* name;
    std::size_t room;  // bytes the disk still takes
  } cases[] = {
      {"no room at all", 0},
      {"room up to the middle of a character", 26},
      {"room for all but the line feed", line.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(append_whole(file_, before));
    {
      // The limit admits the existing bytes plus this case's room. It is scoped so that it is
      // lifted before the file is read and appended to again.
      plink::testing::FileSizeLimit full(before.size() + c.room);
      ASSERT_TRUE(full.set());
      auto done = append_whole(file_, line);
      ASSERT_FALSE(done);
      // EFBIG is the errno for a write beyond the file size limit.
      EXPECT_EQ(done.failure().code, EFBIG);
    }
    EXPECT_EQ(contents(file_), before);
    // Room again: the next write lands right after the old end.
    ASSERT_TRUE(append_whole(file_, line));
    EXPECT_EQ(contents(file_), before + line);
    // Each case starts without the file.
    fs::remove(file_);
  }
}
#endif

// While the file is held open in append mode, removing it must still succeed.
TEST_F(FileIoTest, AnOpenFileMayBeDeletedByOthers) {
  auto file = open_file(file_, FileMode::kAppend);
  ASSERT_TRUE(file) << file.failure().message;
  std::error_code ec;
  EXPECT_TRUE(fs::remove(file_, ec)) << ec.message();
}

TEST_F(FileIoTest, ReadingAMissingFileFails) {
  auto missing = read_whole_file(folder_.path() / u8"无此文件");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().code, kMissing);
  // Opening a missing file for reading fails as well.
  EXPECT_FALSE(open_file(folder_.path() / u8"无此文件", FileMode::kRead));
}

// environment_variable returns nullopt for an unset variable and an empty string for one set to
// empty.
TEST(EnvironmentVariable, ReadsValuesBeyondAsciiAndTellsUnsetFromEmpty) {
#ifdef _WIN32
  SetEnvironmentVariableW(L"PLINK_TEST_VALUE", L"C:\\Users\\张三\\AppData");
  SetEnvironmentVariableW(L"PLINK_TEST_EMPTY", L"");
  // A null value removes the variable on Windows.
  SetEnvironmentVariableW(L"PLINK_TEST_UNSET", nullptr);
#else
  ::setenv("PLINK_TEST_VALUE", "C:\\Users\\张三\\AppData", 1);
  ::setenv("PLINK_TEST_EMPTY", "", 1);
  ::unsetenv("PLINK_TEST_UNSET");
#endif
  EXPECT_EQ(environment_variable("PLINK_TEST_VALUE"), "C:\\Users\\张三\\AppData");
  EXPECT_EQ(environment_variable("PLINK_TEST_EMPTY"), "");
  EXPECT_EQ(environment_variable("PLINK_TEST_UNSET"), std::nullopt);
  // Longer than the first buffer the lookup tries.
  std::string long_value(1000, 'x');
#ifdef _WIN32
  SetEnvironmentVariableW(L"PLINK_TEST_VALUE", std::wstring(1000, L'x').c_str());
#else
  ::setenv("PLINK_TEST_VALUE", long_value.c_str(), 1);
#endif
  EXPECT_EQ(environment_variable("PLINK_TEST_VALUE"), long_value);
}

}  // namespace
}  // namespace plink
