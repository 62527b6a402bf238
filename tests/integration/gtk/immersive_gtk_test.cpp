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

  // The hint fades out again after a few seconds, which a loaded machine can sleep through: the page records
  // each change of the hint as it happens, and the test reads the record.
  ASSERT_TRUE(run_js("content", R"(
    window.hintSeen = [];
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
  // The pill comes in transparent and fades in on the next frame.
  EXPECT_TRUE(wait_until([&] {
    auto seen = run_js("content", "return hintSeen.length >= 2;");
    return seen && *seen == true;
  }));
  auto pill = [](const char* opacity) {
    return nlohmann::json{{"parent", true}, {"text", "按 ESC 退出全屏"}, {"opacity", opacity}};
  };
  auto shown = run_js("content", R"(
    return {first: hintSeen[0], second: hintSeen[1], marked: window.__plinkImmersive === true &&
            sessionStorage.getItem('__plink_immersive') === '1'};)");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["first"], pill("0"));
  EXPECT_EQ((*shown)["second"], pill("1"));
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
