/*
 * Checks the runtime's thread helpers. spawn_thread starts a named thread with a requested stack
 * reservation and reports when it cannot start. The test reads the stack size and name back from
 * inside that thread with platform calls and carries them out through a promise. spawn_task runs
 * each submitted task, and the last one to finish signals the waiting test.
 */
#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <future>

#include "host/contracts/app.h"
#include "host/contracts/runtime.h"

namespace plink {
namespace {

// The stack reserved for the calling thread.
std::size_t own_stack_size() {
#ifdef _WIN32
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
#else
  pthread_attr_t attr;
  std::size_t stack = 0;
  // If the attributes cannot be read, this returns 0, which fails the size check.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  return stack;
#endif
}

std::string own_name() {
#ifdef _WIN32
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // GetThreadDescription is looked up at run time; if it is missing, the name comes back empty.
  auto get = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR wide = nullptr;
  std::string name;
  if (get != nullptr && SUCCEEDED(get(GetCurrentThread(), &wide))) {
    // Narrowing each wide character keeps ASCII names intact, which is all the test compares.
    for (const wchar_t* c = wide; *c != 0; ++c) name += static_cast<char>(*c);
    LocalFree(wide);
  }
  return name;
#else
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
#endif
}

TEST(SpawnThread, ReservesTheStackAndNamesTheThread) {
  std::promise<std::pair<std::size_t, std::string>> seen;
  ASSERT_TRUE(spawn_thread(
      [&] {
        seen.set_value({own_stack_size(), own_name()});
      },
      {.name = "plink-gen-context", .stack_size = 8 * 1024 * 1024}));
  auto [stack, name] = seen.get_future().get();
  // At least the requested size, since the platform may round the reservation up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
#ifdef _WIN32
  EXPECT_EQ(name, "plink-gen-context");
#else
  EXPECT_EQ(name, "plink-gen-conte");  // the kernel keeps 15 bytes
#endif
}

TEST(SpawnThread, ImpossibleStackIsReported) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows rounds any stack reservation up to its minimum";
#endif
  // A one-byte stack is below any minimum, so the thread cannot be created.
  auto started = spawn_thread([] {}, {.name = "", .stack_size = 1});
  EXPECT_FALSE(started.ok());
}

TEST(SpawnTask, RunsEveryTaskOnWorkers) {
  constexpr int kTasks = 64;
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    // Only the task whose increment reaches kTasks sets the promise, so set_value runs exactly
    // once. The captured locals outlive the tasks because the test waits on that promise.
    spawn_task([&] {
      if (++done == kTasks) all.set_value();
    });
  }
  all.get_future().wait();
  EXPECT_EQ(done.load(), kTasks);
}

}  // namespace
}  // namespace plink
