/*
 * Tests layout_webviews, which places the main window's sidebar and content views from a physical
 * size and the window's scale factor. It shows or hides the sidebar according to the Immersive
 * state. Each case starts from main_window, which creates the window and the chosen views and then
 * clears the call log. Expectations therefore list only the layout's own shell calls, in order.
 */
#include "host/shell/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/shell/main_window.h"
#include "tests/shell/shell_fixture.h"

namespace plink {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::make_platform;

// Window `main` with the views that exist in the case; the call log cleared.
testing::Platform<>& main_window(bool with_sidebar = true, bool with_content = true) {
  auto& p = make_platform();
  (void)p.shell.create_window({"main", "vimbalaPlink", std::nullopt, {1280, 800}, std::nullopt, true});
  if (with_sidebar) (void)p.shell.add_child_view("main", testing::view_labelled("sidebar"));
  if (with_content) (void)p.shell.add_child_view("main", testing::view_labelled("content"));
  p.shell.clear_calls();
  return p;
}

TEST(LayoutWebviews, PlacesViewsByModeAndSize) {
  struct Case {
    const char* name;
    PhysicalSize size;
    double scale;
    bool immersive;
    std::vector<std::string> calls;
  };
  // Sizes are given in physical pixels; positions and view sizes come out in logical ones. For
  // example, 1920x1200 at scale 1.5 is 1280x800 logical, giving a 200-wide sidebar and a 1080-wide
  // content view. A width of 300 leaves only 100, but content keeps a floor of 200. Immersive mode
  // hides the sidebar and gives content the whole window, still with the floor. Zero sizes, or 1x1
  // at scale 2.0 (half a logical pixel), cause no view calls at all.
  const Case cases[] = {
      {"scaled normal", {1920, 1200}, 1.5, false,
       {"show_webview sidebar", "set_webview_position sidebar 0,0", "set_webview_size sidebar 200x800",
        "set_webview_position content 200,0", "set_webview_size content 1080x800"}},
      {"narrow normal keeps the floor", {300, 700}, 1.0, false,
       {"show_webview sidebar", "set_webview_position sidebar 0,0", "set_webview_size sidebar 200x700",
        "set_webview_position content 200,0", "set_webview_size content 200x700"}},
      {"immersive fills the window", {1920, 1080}, 1.0, true,
       {"hide_webview sidebar", "set_webview_position content 0,0", "set_webview_size content 1920x1080"}},
      {"narrow immersive keeps the floor", {150, 700}, 1.0, true,
       {"hide_webview sidebar", "set_webview_position content 0,0", "set_webview_size content 200x700"}},
      {"minimised", {0, 0}, 1.0, false, {}},
      {"zero height", {1280, 0}, 1.0, false, {}},
      {"below one logical pixel", {1, 1}, 2.0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& p = main_window();
    p.shell.window("main")->scale = c.scale;
    get_state<Immersive>(p.app).on = c.immersive;
    layout_webviews(p.app, "main", c.size);
    std::vector<std::string> view_calls;
    for (const std::string& call : p.shell.calls()) {
      // Drops the scale read so that each case compares only the calls made on the views.
      if (call != "scale_factor main") view_calls.push_back(call);
    }
    EXPECT_THAT(view_calls, ElementsAreArray(c.calls));
  }
}

TEST(LayoutWebviews, WithoutSizeReadsTheWindow) {
  auto& p = main_window();
  p.shell.window("main")->inner = {2000, 1000};
  // With no size given, the window's inner size is read first. A failed scale read counts as scale
  // 1, so 2000x1000 physical lays out as 2000x1000 logical.
  p.shell.fail("scale_factor");
  layout_webviews(p.app, "main", std::nullopt);
  EXPECT_THAT(p.shell.calls(), ElementsAre("inner_size main", "scale_factor main", "show_webview sidebar",
                                           "set_webview_position sidebar 0,0", "set_webview_size sidebar 200x1000",
                                           "set_webview_position content 200,0", "set_webview_size content 1800x1000"));

  auto& q = main_window();
  // If the inner size cannot be read, the layout stops there without reading the scale or touching
  // any view.
  q.shell.fail("inner_size");
  layout_webviews(q.app, "main", std::nullopt);
  EXPECT_THAT(q.shell.calls(), ElementsAre("inner_size main"));
}

TEST(LayoutWebviews, MissingOrFailingViewsDoNotStopTheRest) {
  auto& no_sidebar = main_window(/*with_sidebar=*/false);
  // With no sidebar there is no show call, yet content still starts at x=200 as if the sidebar
  // were present.
  layout_webviews(no_sidebar.app, "main", PhysicalSize{1280, 800});
  EXPECT_THAT(no_sidebar.shell.calls(), ElementsAre("scale_factor main", "set_webview_position content 200,0",
                                                    "set_webview_size content 1080x800"));

  auto& no_content = main_window(true, /*with_content=*/false);
  layout_webviews(no_content.app, "main", PhysicalSize{1280, 800});
  EXPECT_THAT(no_content.shell.calls(), ElementsAre("scale_factor main", "show_webview sidebar",
                                                    "set_webview_position sidebar 0,0",
                                                    "set_webview_size sidebar 200x800"));

  auto& failing = main_window();
  // Failed show and position calls do not stop the steps after them, and the content view still
  // ends up 1080 wide.
  failing.shell.fail("show_webview sidebar");
  failing.shell.fail("set_webview_position");
  layout_webviews(failing.app, "main", PhysicalSize{1280, 800});
  EXPECT_THAT(failing.shell.calls(),
              ElementsAre("scale_factor main", "show_webview sidebar", "set_webview_position sidebar 0,0",
                          "set_webview_size sidebar 200x800", "set_webview_position content 200,0",
                          "set_webview_size content 1080x800"));
  EXPECT_EQ(failing.shell.view("content")->size.width, 1080);
}

}  // namespace
}  // namespace plink
