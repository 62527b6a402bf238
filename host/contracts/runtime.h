// The asynchronous runtime: a fixed pool of worker threads, created on first use, for task commands.
#pragma once

#include <functional>

namespace plink {

// Queues the task for a worker thread and returns at once; nobody waits for it.
void spawn_task(std::function<void()> task);

}  // namespace plink
