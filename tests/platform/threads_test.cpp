/*
 * Checks that spawn_thread applies its name and stack size to the new thread, and that it reports
 * a stack size the system cannot give. Also checks that spawn_task runs every task handed to it.
 * The thread bodies send their findings back through std::promise, so each test blocks until that
 * work is done before checking.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <future>

#include "host/platform/app.h"
#include "host/platform/runtime.h"

namespace plink {
namespace {

TEST(SpawnThread, ReservesTheStackAndNamesTheThread) {
  std::promise<std::pair<std::size_t, std::string>> seen;
  ASSERT_TRUE(spawn_thread(
      [&] {
        pthread_attr_t attr;
        std::size_t stack = 0;
        // pthread_getattr_np is a GNU extension. If it fails, stack stays 0 and the check below
        // fails.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &stack);
          pthread_attr_destroy(&attr);
        }
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.set_value({stack, name});
      },
      {.name = "plink-gen-context", .stack_size = 8 * 1024 * 1024}));
  auto [stack, name] = seen.get_future().get();
  // At least, not equal, since the system may round the size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, "plink-gen-conte");  // the kernel keeps 15 bytes
}

TEST(SpawnThread, ImpossibleStackIsReported) {
  // One byte is far below PTHREAD_STACK_MIN.
  auto started = spawn_thread([] {}, {.name = "", .stack_size = 1});
  EXPECT_FALSE(started.ok());
}

TEST(SpawnTask, RunsEveryTaskOnWorkers) {
  constexpr int kTasks = 64;
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    spawn_task([&] {
      // The pre-increment on the atomic gives exactly one task the value kTasks, so set_value runs
      // once.
      if (++done == kTasks) all.set_value();
    });
  }
  // If any task never runs, this wait never returns and the test hangs rather than failing.
  all.get_future().wait();
  EXPECT_EQ(done.load(), kTasks);
}

}  // namespace
}  // namespace plink
