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

  // The hint comes in transparent, fades in on the next frame and out after a few seconds. On a loaded machine
  // the next frame can come after those seconds, so the page holds its timers (their course is the page
  // tests' own, under a controlled clock) and records each change of the hint as it happens.
  ASSERT_TRUE(run_js("content", R"(
    window.hintSeen = [];
    window.heldTimers = [];
    window.setTimeout = (fn, ms) => { heldTimers.push(ms); return 0; };
    new MutationObserver(records => {
      for (const r of records) {
        const pill = r.type === 'attributes' ? r.target : [...r.addedNodes].find(n => n.id === '__plinkFsHint__');
        if (!pill || pill.id !== '__plinkFsHint__') continue;
        hintSeen.push({parent: pill.parentNode === document.documentElement, text: pill.textContent,
                       opacity: pill.style.opacity});
      }
    }).observe(document.documentElement, {childList: true, subtree: true, attributes: true,
                                          attributeFilter: ['style']});
    return true;)"));
  ASSERT_TRUE(nav_action(app, "fullscreen").ok());
  EXPECT_TRUE(get_state<Immersive>(app).on.load());
  EXPECT_TRUE(wait_until([&] {
    auto seen = run_js("content", "return hintSeen.length >= 2;");
    return seen && *seen == true;
  }));
  auto pill = [](const char* opacity) {
    return nlohmann::json{{"parent", true}, {"text", "按 ESC 退出全屏"}, {"opacity", opacity}};
  };
  auto shown = run_js("content", R"(
    return {seen: hintSeen, timers: heldTimers, marked: window.__plinkImmersive === true &&
            sessionStorage.getItem('__plink_immersive') === '1'};)");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["seen"], nlohmann::json::array({pill("0"), pill("1")}));
  EXPECT_EQ((*shown)["timers"], nlohmann::json::array({4500}));
  EXPECT_EQ((*shown)["marked"], true);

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
