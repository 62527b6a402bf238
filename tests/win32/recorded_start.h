// Test helper: starting the recording stand-in program (record_args.exe) and reading what it saw.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "host/contracts/os.h"

namespace plink::testing {

// The folder of the running test binary, where record_args.exe is built too.
inline std::filesystem::path own_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

// Starts the stand-in through the os with the parameters and answers the command line it saw.
inline std::string command_line_seen(Os& os, const std::string& parameters) {
  const auto record = std::filesystem::temp_directory_path() / "plink-record-args.txt";
  std::error_code ignored;
  std::filesystem::remove(record, ignored);
  SetEnvironmentVariableW(L"PLINK_RECORD_ARGS", record.wstring().c_str());
  std::intptr_t rc = os.shell_execute((own_folder() / PLINK_RECORD_ARGS_EXE).string(), parameters);
  EXPECT_GT(rc, 32);
  std::string line;
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::ifstream in(record);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return line;
}

}  // namespace plink::testing
