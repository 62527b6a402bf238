// Immersive mode in real WebKit: the window request, the layout and the page's marks and hint.
#include <gtest/gtest.h>

#include "host/shell/nav_action.h"
#include "host/shell/run_state.h"
#include "tests/integration/gtk/harness.h"

namespace plink::gtk_test {
namespace {

TEST_F(ShellTest, FullscreenActionMarksThePageAndShowsTheHintThenClearsThem) {
  app.states.place(std::make_unique<Metrics>());
  app.states.place(std::make_unique<Immersive>());
  make_window("main", 1280, 800);
  ASSERT_TRUE(shell().add_child_view("main", view_options("sidebar", "index.html", {0, 0}, {200, 800})).ok());
  ASSERT_TRUE(shell().add_child_view("main", view_options("content", "index.html", {200, 0}, {1080, 800})).ok());
  ASSERT_TRUE(wait_loaded("content"));

  ASSERT_TRUE(nav_action(app, "fullscreen").ok());
  EXPECT_TRUE(get_state<Immersive>(app).on.load());
  // The pill fades in on the next frame.
  EXPECT_TRUE(wait_until([&] {
    auto seen = run_js("content", R"(
      const pill = document.getElementById('__plinkFsHint__');
      return pill && pill.parentNode === document.documentElement && pill.textContent === '按 ESC 退出全屏' &&
             getComputedStyle(pill).opacity === '1' && window.__plinkImmersive === true &&
             sessionStorage.getItem('__plink_immersive') === '1';)");
    return seen && *seen == true;
  }));

  ASSERT_TRUE(nav_action(app, "esc").ok());
  EXPECT_FALSE(get_state<Immersive>(app).on.load());
  EXPECT_TRUE(wait_until([&] {
    auto seen = run_js("content", R"(
      return !document.getElementById('__plinkFsHint__') && window.__plinkImmersive === false &&
             sessionStorage.getItem('__plink_immersive') === null;)");
    return seen && *seen == true;
  }));
}

}  // namespace
}  // namespace plink::gtk_test
