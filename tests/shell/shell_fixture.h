// A fake platform with the states and context that start-up would have placed before set-up runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/config/app_context.h"
#include "host/contracts/app.h"
#include "host/shell/run_state.h"

namespace plink::testing {

inline IconImage test_icon() { return IconImage{std::vector<std::uint8_t>(2 * 2 * 4, 0x7f), 2, 2}; }

template <class ShellType = FakeShell>
struct Platform {
  ShellType shell;
  FakeOs os;
  AppContext context;
  App app{shell, os};

  Platform() {
    app.states.place(std::make_unique<Metrics>());
    app.states.place(std::make_unique<Immersive>());
    context.default_window_icon = test_icon();
    app.context = &context;
  }
};

// Threads started by set-up or open_settings hold the application handle, which lives until the
// process ends in the product; the test platforms do the same.
template <class ShellType = FakeShell>
Platform<ShellType>& make_platform() {
  static auto* kept = new std::vector<void*>;
  auto* platform = new Platform<ShellType>;
  kept->push_back(platform);
  return *platform;
}

inline ViewOptions view_labelled(std::string label, std::string page = {}) {
  ViewOptions options;
  options.label = std::move(label);
  options.page = std::move(page);
  return options;
}

// The calls of the fake shell that start with `prefix`.
inline std::vector<std::string> calls_starting(const FakeShell& shell, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& call : shell.calls()) {
    if (call.rfind(prefix, 0) == 0) out.push_back(call);
  }
  return out;
}

}  // namespace plink::testing
