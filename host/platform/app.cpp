/*
 * Process-level helpers. fatal_stop prints a message and aborts. exit_app routes an exit through
 * the shell before the os ends the process. spawn_thread starts detached pthreads that name
 * themselves before running their body. Each new thread receives a heap ThreadStart through
 * pthread_create's void pointer and takes ownership of it.
 */
#include "host/platform/app.h"

#include <pthread.h>
#if defined(_WIN32)
#include <windows.h>

#include "host/platform/win32/win32_os.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plink {

void fatal_stop(std::string_view message) {
  // The precision argument bounds the print, since a string_view need not end in a NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void exit_app(App& app, int code) {
  // When the shell takes the request it returns true and nothing else happens here; otherwise
  // cleanup runs before the os ends the process.
  if (app.shell.request_exit(code)) return;
  app.shell.run_pre_exit_cleanup();
  app.os.exit_process(code);
}

namespace {

struct ThreadStart {
  std::function<void()> body;
  std::string name;
};

void* thread_main(void* raw) {
  // Takes ownership, so the ThreadStart is freed once body returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
#if defined(__linux__)
  if (!start->name.empty()) {
    // The kernel keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  }
#elif defined(_WIN32)
  if (!start->name.empty()) {
    // The name debuggers and crash reports show; looked up, as the headers at hand lack it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set != nullptr) set(GetCurrentThread(), widen(start->name).c_str());
  }
#endif
  start->body();
  return nullptr;
}

}  // namespace

Status spawn_thread(std::function<void()> body, const ThreadOptions& options) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached, so no one joins the thread and the local pthread_t is simply dropped.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (options.stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return make_error(std::strerror(rc));
    }
  }
  auto* start = new ThreadStart{std::move(body), options.name};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so thread_main will not free the start block; freeing it here is
    // the only release.
    delete start;
    return make_error(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  }
  return {};
}

void spawn_thread_or_stop(std::function<void()> body, const ThreadOptions& options) {
  if (auto started = spawn_thread(std::move(body), options); !started) {
    fatal_stop("failed to spawn thread: " + started.error());
  }
}

}  // namespace plink
