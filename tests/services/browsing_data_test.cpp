/*
 * Tests that clearing browsing data asks the shell to clear the content view's webview data and
 * then, only while the immersive state is on, evaluates the immersive flag script in that view. It
 * also checks that a failed clear and a missing content view each come back as an error.
 */
#include "host/services/browsing_data.h"

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/contracts/app.h"
#include "host/shell/run_state.h"
#include "host/shell/site_scripts.h"

namespace plink {
namespace {

class ClearBrowsingData : public ::testing::Test {
 protected:
  // Builds the main window with its content child view, then drops those setup calls so each test
  // sees only the calls its own action makes.
  void SetUp() override {
    app_.states.place(std::make_unique<Immersive>());
    ASSERT_TRUE(shell_.create_window(WindowOptions{"main", "t", std::nullopt, {800, 600}, std::nullopt, true}).ok());
    ViewOptions view;
    view.label = "content";
    ASSERT_TRUE(shell_.add_child_view("main", view).ok());
    shell_.clear_calls();
  }

  FakeShell shell_;
  FakeOs os_;
  // Members are built in declaration order, so app_ is constructed after the fake shell and OS it
  // refers to.
  App app_{shell_, os_};
};

TEST_F(ClearBrowsingData, ClearsThenRestoresTheImmersiveMarkWhenOn) {
  // Both states run in one test, and calls and scripts are reset on each pass so the second pass
  // sees only its own effects.
  for (bool immersive : {false, true}) {
    SCOPED_TRACE(immersive);
    shell_.clear_calls();
    shell_.view("content")->scripts.clear();
    get_state<Immersive>(app_).on = immersive;
    auto answer = clear_browsing_data(app_);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, nullptr);
    std::vector<std::string> expected = {"clear_webview_data content"};
    // The mark is restored by a script evaluated after the clear, so the expected order is the
    // clear first and the script second.
    if (immersive) expected.push_back("eval_script content");
    EXPECT_EQ(shell_.calls(), expected);
    EXPECT_EQ(shell_.view("content")->scripts,
              immersive ? std::vector<std::string>{immersive_flag_script()} : std::vector<std::string>{});
  }
}

TEST_F(ClearBrowsingData, FailsWithoutContentOrWhenTheRequestCannotBeDelivered) {
  get_state<Immersive>(app_).on = true;
  // The clear is made to fail; its message comes back after a fixed prefix, and no script runs
  // afterwards even though immersive is on.
  shell_.fail("clear_webview_data content", "event loop closed");
  auto undelivered = clear_browsing_data(app_);
  ASSERT_FALSE(undelivered.ok());
  EXPECT_EQ(undelivered.error(), "清理失败: event loop closed");
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"clear_webview_data content"});

  // A shell with no windows: the content view lookup fails before the shell is asked anything.
  FakeShell empty;
  App bare(empty, os_);
  bare.states.place(std::make_unique<Immersive>());
  auto missing = clear_browsing_data(bare);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "内容视图不存在");
  EXPECT_TRUE(empty.calls().empty());
}

}  // namespace
}  // namespace plink
