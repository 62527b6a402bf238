// Windows, views, threads and the event loop of the GTK shell against real GTK and WebKitGTK.
#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/config/local_origin.h"
#include "tests/integration/gtk/harness.h"

namespace plink::gtk_test {
namespace {

using ::testing::ElementsAre;

TEST_F(ShellTest, ChildViewsSitAtTheirLogicalRectanglesAndMoveOnlyWhenTold) {
  make_window("main", 800, 600);
  ASSERT_TRUE(shell().add_child_view("main", view_options("sidebar", "index.html", {0, 0}, {200, 600})).ok());
  ASSERT_TRUE(shell().add_child_view("main", view_options("content", "index.html", {200, 0}, {600, 600})).ok());
  ASSERT_TRUE(wait_loaded("sidebar") && wait_loaded("content"));

  EXPECT_TRUE(shell().has_webview("content"));
  EXPECT_EQ(shell().window_of_view("content"), "main");
  EXPECT_EQ(shell().views_of_window("main"), (std::vector<std::string>{"content", "sidebar"}));
  auto scale = shell().scale_factor("main");
  ASSERT_TRUE(scale.ok());
  auto inner = shell().inner_size("main");
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->width, static_cast<std::uint32_t>(800 * *scale));
  EXPECT_EQ(inner->height, static_cast<std::uint32_t>(600 * *scale));

  ASSERT_TRUE(wait_until([] { return placement_of("content").width == 600; }));
  Placement sidebar = placement_of("sidebar");
  Placement content = placement_of("content");
  EXPECT_EQ(sidebar.x, 0);
  EXPECT_EQ(sidebar.width, 200);
  EXPECT_EQ(sidebar.height, 600);
  EXPECT_EQ(content.x, 200);
  EXPECT_EQ(content.y, 0);
  EXPECT_EQ(content.height, 600);
  // The page sees the size too.
  EXPECT_TRUE(wait_until([] { return run_js("content", "return window.innerWidth;") == nlohmann::json(600); }));

  // Immersive layout: the content view takes the whole window, the sidebar goes.
  ASSERT_TRUE(shell().hide_webview("sidebar").ok());
  ASSERT_TRUE(shell().set_webview_position("content", {0, 0}).ok());
  ASSERT_TRUE(shell().set_webview_size("content", {800, 600}).ok());
  ASSERT_TRUE(wait_until([] { return placement_of("content").width == 800; }));
  EXPECT_EQ(placement_of("content").x, 0);
  EXPECT_FALSE(gtk_widget_get_visible(view_widget("sidebar")));

  // A larger window leaves the views where the program put them.
  gtk_window_resize(GTK_WINDOW(gtk_shell().find_window("main")->window), 1000, 700);
  ASSERT_TRUE(wait_until([&] {
    for (auto& [window, event] : window_events) {
      if (event.kind == WindowEventKind::kResized && event.size.width == static_cast<std::uint32_t>(1000 * *scale)) {
        return true;
      }
    }
    return false;
  }));
  wait_until([] { return false; }, 200ms);
  EXPECT_EQ(placement_of("content").width, 800);
}

TEST_F(ShellTest, RequestsOnUnknownWindowsAndViewsFailOnTheMainThread) {
  EXPECT_FALSE(shell().has_window("nowhere"));
  EXPECT_FALSE(shell().inner_size("nowhere").ok());
  EXPECT_FALSE(shell().post_window_request("nowhere", WindowRequest::kShow).ok());
  EXPECT_FALSE(shell().add_child_view("nowhere", view_options("v", "index.html", {}, {10, 10})).ok());
  EXPECT_FALSE(shell().eval_script("nowhere", "1").ok());
  EXPECT_FALSE(shell().navigate_webview("nowhere", "about:blank").ok());
  make_window("main", 400, 300);
  WindowOptions again;
  again.label = "main";
  EXPECT_FALSE(shell().create_window(again).ok());
  WindowOptions bad_icon;
  bad_icon.label = "bad";
  bad_icon.icon = IconImage{{1, 2, 3}, 2, 2};
  EXPECT_FALSE(shell().create_window(bad_icon).ok());
  EXPECT_FALSE(shell().has_window("bad"));
}

TEST_F(ShellTest, FullScreenGoesOnAndOff) {
  make_window("main", 640, 480);
  GtkWidget* window = gtk_shell().find_window("main")->window;
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(window); }));
  auto state = [&] { return gdk_window_get_state(gtk_widget_get_window(window)); };

  ASSERT_TRUE(shell().post_window_request("main", WindowRequest::kFullscreenOn).ok());
  ASSERT_TRUE(wait_until([&] { return (state() & GDK_WINDOW_STATE_FULLSCREEN) != 0; }));
  const auto screen_width = 1920u * static_cast<std::uint32_t>(*shell().scale_factor("main"));
  EXPECT_TRUE(wait_until([&] { return shell().inner_size("main")->width == screen_width; }));

  ASSERT_TRUE(shell().post_window_request("main", WindowRequest::kFullscreenOff).ok());
  ASSERT_TRUE(wait_until([&] { return (state() & GDK_WINDOW_STATE_FULLSCREEN) == 0; }));

  ASSERT_TRUE(shell().post_window_request("main", WindowRequest::kHide).ok());
  EXPECT_FALSE(gtk_widget_get_visible(window));
  ASSERT_TRUE(shell().post_window_request("main", WindowRequest::kShow).ok());
  EXPECT_TRUE(gtk_widget_get_visible(window));
}

// The theme's window background is light grey and the engine's view background white: a dark client sets its
// pages' colour on both, so that nothing light shows before, or around, what the pages paint.
TEST_F(ShellTest, WindowAndViewsPaintTheBackgroundTheyAreGiven) {
  constexpr Rgb kWindowColour{0x12, 0x34, 0x56};
  constexpr Rgb kViewColour{0x65, 0x43, 0x21};
  WindowOptions options;
  options.label = "main";
  options.title = "main";
  options.inner_size = {400, 300};
  options.background = kWindowColour;
  ASSERT_TRUE(shell().create_window(options).ok());
  // The test page paints nothing below its line of text.
  ViewOptions view = view_options("content", "index.html", {0, 0}, {200, 300});
  view.background = kViewColour;
  ASSERT_TRUE(shell().add_child_view("main", view).ok());
  ASSERT_TRUE(wait_loaded("content"));
  GtkWidget* window = gtk_shell().find_window("main")->window;
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(window); }));

  auto shows = [&](int x, int y, Rgb colour) {
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1);
    if (!pixel) return false;
    const guchar* p = gdk_pixbuf_read_pixels(pixel);
    const bool same = p[0] == colour.r && p[1] == colour.g && p[2] == colour.b;
    g_object_unref(pixel);
    return same;
  };
  struct Case {
    const char* where;
    int x;
    int y;
    Rgb colour;
  };
  const Case cases[] = {
      {"the window where no view lies", 300, 150, kWindowColour},
      {"the view below its page's text", 100, 250, kViewColour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_TRUE(wait_until([&] { return shows(c.x, c.y, c.colour); }));
  }
}

TEST_F(ShellTest, PostsFromOtherThreadsRunOnTheMainThreadInOrder) {
  make_window("main", 400, 300);
  ASSERT_TRUE(shell().add_child_view("main", view_options("content", "index.html", {0, 0}, {100, 100})).ok());
  std::vector<int> order;
  std::vector<double> widths_seen;
  bool all_on_main = true;
  auto width_now = [&] { widths_seen.push_back(gtk_shell().find_view("content")->size.width); };
  std::thread poster([&] {
    for (int i = 0; i < 500; ++i) {
      EXPECT_TRUE(shell().post_to_main([&, i] {
        order.push_back(i);
        all_on_main = all_on_main && shell().is_main_thread();
      }).ok());
      // A request queued between two tasks is carried out between them.
      if (i == 250) {
        EXPECT_TRUE(shell().post_to_main(width_now).ok());
        EXPECT_TRUE(shell().set_webview_size("content", {321, 100}).ok());
        EXPECT_TRUE(shell().post_to_main(width_now).ok());
      }
    }
  });
  ASSERT_TRUE(wait_until([&] { return order.size() == 500; }));
  poster.join();
  EXPECT_TRUE(all_on_main);
  std::vector<int> expected(500);
  for (int i = 0; i < 500; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(widths_seen, (std::vector<double>{100, 321}));
}

TEST_F(ShellTest, ABuildFromAnotherThreadBlocksUntilTheWindowExists) {
  std::atomic<bool> returned{false};
  std::atomic<bool> existed_on_return{false};
  std::thread builder([&] {
    WindowOptions window;
    window.label = "settings";
    window.title = "设置";
    window.inner_size = {500, 400};
    window.min_inner_size = LogicalSize{300, 200};
    ViewOptions view = view_options("settings", "index.html", {}, {});
    EXPECT_TRUE(shell().create_webview_window(window, view).ok());
    existed_on_return = shell().has_window("settings") && shell().has_webview("settings");
    returned = true;
  });
  ASSERT_TRUE(wait_until([&] { return returned.load(); }));
  builder.join();
  EXPECT_TRUE(existed_on_return);
  ASSERT_TRUE(wait_loaded("settings"));
  // The window's own view follows the window.
  GtkWidget* window = gtk_shell().find_window("settings")->window;
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "设置");
  EXPECT_TRUE(wait_until([] { return placement_of("settings").width == 500 && placement_of("settings").height == 400; }));
  gtk_window_resize(GTK_WINDOW(window), 600, 450);
  EXPECT_TRUE(wait_until([] { return placement_of("settings").width == 600; }));
}

TEST_F(ShellTest, CloseRequestsReachTheListenerWhichMayKeepTheWindow) {
  make_window("main", 400, 300);
  make_window("settings", 400, 300);
  ASSERT_TRUE(shell().add_child_view("settings", view_options("settings", "index.html", {}, {100, 100})).ok());
  prevent_close_of = {"main"};
  GtkWidget* main = gtk_shell().find_window("main")->window;
  GtkWidget* settings = gtk_shell().find_window("settings")->window;
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(main) && gtk_widget_get_mapped(settings); }));

  gtk_window_close(GTK_WINDOW(main));
  gtk_window_close(GTK_WINDOW(settings));
  ASSERT_TRUE(wait_until([] { return !shell().has_window("settings"); }));
  EXPECT_TRUE(shell().has_window("main"));
  EXPECT_FALSE(shell().has_webview("settings"));
  auto saw = [&](const std::string& window, WindowEventKind kind) {
    for (auto& [label, event] : window_events) {
      if (label == window && event.kind == kind) return true;
    }
    return false;
  };
  EXPECT_TRUE(saw("main", WindowEventKind::kCloseRequested));
  EXPECT_TRUE(saw("settings", WindowEventKind::kCloseRequested));
  EXPECT_TRUE(saw("settings", WindowEventKind::kDestroyed));
  EXPECT_FALSE(saw("main", WindowEventKind::kDestroyed));
}

TEST_F(ShellTest, LocalSchemeServesTheBundleWithItsContentType) {
  make_window("main", 400, 300);
  ASSERT_TRUE(shell().add_child_view("main", view_options("content", "index.html", {0, 0}, {400, 300})).ok());
  ASSERT_TRUE(wait_loaded("content"));
  auto page = run_js("content", R"(
    const r = await fetch('styles.css');
    return {url: location.href, type: document.contentType, text: document.getElementById('text').textContent,
            css: r.headers.get('Content-Type'), status: r.status, body: await r.text(),
            secure: window.isSecureContext};)");
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["url"], "plink://localhost/index.html");
  EXPECT_EQ((*page)["type"], "text/html");
  EXPECT_EQ((*page)["text"], "首页");
  EXPECT_EQ((*page)["css"], "text/css");
  EXPECT_EQ((*page)["status"], 200);
  EXPECT_EQ((*page)["body"], "body { margin: 0; }\n");
  EXPECT_EQ((*page)["secure"], true);
}

TEST_F(ShellTest, ZoomFollowsCtrlWheelAndKeysOnlyWhereAllowed) {
  make_window("main", 600, 300);
  ViewOptions fixed = view_options("fixed", "index.html", {0, 0}, {300, 300});
  ViewOptions zooming = view_options("zooming", "index.html", {300, 0}, {300, 300});
  zooming.zoom_control = true;
  ASSERT_TRUE(shell().add_child_view("main", fixed).ok());
  ASSERT_TRUE(shell().add_child_view("main", zooming).ok());
  ASSERT_TRUE(wait_loaded("fixed") && wait_loaded("zooming"));

  auto ctrl_wheel_up = [](GtkWidget* widget) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->scroll.direction = GDK_SCROLL_UP;
    event->scroll.state = GDK_CONTROL_MASK;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  };
  auto ctrl_key = [](GtkWidget* widget, guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.keyval = keyval;
    event->key.state = GDK_CONTROL_MASK;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  };
  auto zoom = [](const char* view) { return webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view_widget(view))); };

  ctrl_wheel_up(view_widget("fixed"));
  ctrl_key(view_widget("fixed"), GDK_KEY_plus);
  EXPECT_DOUBLE_EQ(zoom("fixed"), 1.0);

  ctrl_wheel_up(view_widget("zooming"));
  EXPECT_GT(zoom("zooming"), 1.0);
  ctrl_key(view_widget("zooming"), GDK_KEY_0);
  EXPECT_DOUBLE_EQ(zoom("zooming"), 1.0);
  ctrl_key(view_widget("zooming"), GDK_KEY_minus);
  EXPECT_LT(zoom("zooming"), 1.0);
}

TEST_F(ShellTest, NavigationNewWindowAndPageLoadHandlersSeeTheMainFrameOnly) {
  make_window("main", 600, 400);
  std::vector<std::string> navigations;
  std::vector<std::string> new_windows;
  std::vector<std::string> starts;
  ViewOptions options = view_options("content", "index.html", {0, 0}, {600, 400});
  options.on_navigation = [&](std::string_view url) {
    navigations.emplace_back(url);
    return url.find("refused") == std::string_view::npos;
  };
  options.on_new_window = [&](std::string_view url) { new_windows.emplace_back(url); };
  auto on_load = options.on_page_load;
  options.on_page_load = [&, on_load](std::string_view view, PageLoadEvent event) {
    if (event == PageLoadEvent::kStarted) starts.emplace_back(view);
    on_load(view, event);
  };
  ASSERT_TRUE(shell().add_child_view("main", options).ok());
  ASSERT_TRUE(wait_loaded("content"));
  EXPECT_THAT(navigations, ElementsAre("plink://localhost/index.html"));
  EXPECT_THAT(starts, ElementsAre("content"));

  // Frames, named or not, navigate without the handler; so does a main frame that renamed itself.
  ASSERT_TRUE(run_js("content", R"(
    window.name = 'renamed';
    for (const name of ['', 'named']) {
      const f = document.createElement('iframe');
      if (name) f.name = name;
      document.body.appendChild(f);
      await new Promise(r => { f.onload = r; f.src = 'other.html?frame=' + (name || 'unnamed'); });
    }
    return true;)"));
  EXPECT_THAT(navigations, ElementsAre("plink://localhost/index.html"));

  // A refused navigation leaves the page where it was (its cancelled load still ends).
  ASSERT_TRUE(run_js("content", "location.href = 'other.html?refused'; return true;"));
  ASSERT_TRUE(wait_until([&] { return navigations.size() == 2 && loads_of("content") == 2; }));
  EXPECT_EQ(navigations[1], "plink://localhost/other.html?refused");
  EXPECT_EQ(run_js("content", "return location.href;"), nlohmann::json("plink://localhost/index.html"));
  ASSERT_TRUE(run_js("content", "location.href = 'other.html'; return true;"));
  ASSERT_TRUE(wait_loaded("content", 3));
  EXPECT_EQ(navigations.back(), "plink://localhost/other.html");
  EXPECT_EQ(run_js("content", "return location.href;"), nlohmann::json("plink://localhost/other.html"));

  ASSERT_TRUE(run_js("content", R"(
    const a = document.createElement('a');
    a.href = 'https://example.invalid/blank'; a.target = '_blank'; a.textContent = 'x';
    document.body.appendChild(a);
    a.click();
    window.open('https://example.invalid/open');
    return true;)"));
  ASSERT_TRUE(wait_until([&] { return new_windows.size() == 2; }));
  EXPECT_THAT(new_windows, ElementsAre("https://example.invalid/blank", "https://example.invalid/open"));
  EXPECT_EQ(gtk_shell().windows_.size(), 1u);
  EXPECT_EQ(loads_of("content"), 3u);
}

TEST_F(ShellTest, EvalScriptAndNavigateReachThePage) {
  make_window("main", 400, 300);
  ASSERT_TRUE(shell().add_child_view("main", view_options("content", "index.html", {0, 0}, {400, 300})).ok());
  ASSERT_TRUE(wait_loaded("content"));
  std::thread other([] { EXPECT_TRUE(shell().eval_script("content", "document.title = 'from a thread';").ok()); });
  other.join();
  EXPECT_TRUE(wait_until([] { return run_js("content", "return document.title;") == nlohmann::json("from a thread"); }));
  ASSERT_TRUE(shell().navigate_webview("content", std::string(kLocalOrigin) + "/other.html").ok());
  ASSERT_TRUE(wait_loaded("content", 2));
  EXPECT_EQ(run_js("content", "return document.getElementById('text').textContent;"), nlohmann::json("另一页"));
}

// The engine's web processes that this process started, read from /proc.
std::size_t web_processes() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    std::string name = stat.substr(open + 1, close - open - 1);
    long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (parent == ::getpid() && name.rfind("WebKitWebProces", 0) == 0) ++count;
  }
  return count;
}

TEST_F(ShellTest, ViewsOfTheLocalPagesShareOneLightWebProcessAndEveryOtherViewHasItsOwn) {
  std::vector<std::string> callers;
  app.dispatcher = [&](App&, CommandCall call) {
    callers.push_back(call.view_label);
    call.answer(nlohmann::ordered_json(call.local_origin));
    return true;
  };
  make_window("main", 600, 300);
  auto local_only = [&](std::string label, double x) {
    ViewOptions options = view_options(std::move(label), "index.html", {x, 0}, {200, 300});
    options.pages = ViewPages::kLocalOnly;
    return options;
  };
  ASSERT_TRUE(shell().add_child_view("main", local_only("sidebar", 0)).ok());
  ASSERT_TRUE(wait_loaded("sidebar"));
  const std::size_t first = web_processes();
  ASSERT_GE(first, 1u);
  ASSERT_TRUE(shell().add_child_view("main", local_only("settings", 200)).ok());
  ASSERT_TRUE(wait_loaded("settings"));
  EXPECT_EQ(web_processes(), first);
  ASSERT_TRUE(shell().add_child_view("main", view_options("content", "index.html", {400, 0}, {200, 300})).ok());
  ASSERT_TRUE(wait_loaded("content"));
  EXPECT_EQ(web_processes(), first + 1);

  for (const char* view : {"sidebar", "settings", "content"}) {
    SCOPED_TRACE(view);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_widget(view)));
    const bool light = std::string_view(view) != "content";
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
              light);
    EXPECT_EQ(webkit_settings_get_enable_page_cache(settings), !light);
    // A shared process keeps each view's own bridge: the call is credited to the view that made it.
    callers.clear();
    EXPECT_EQ(run_js(view, "return await __HOST__.core.invoke('whoami');"), nlohmann::json(true));
    EXPECT_THAT(callers, ElementsAre(view));
  }
}

TEST_F(ShellTest, ClearingWebsiteDataRemovesStoredData) {
  make_window("main", 400, 300);
  ASSERT_TRUE(shell().add_child_view("main", view_options("content", "index.html", {0, 0}, {400, 300})).ok());
  ASSERT_TRUE(wait_loaded("content"));
  ASSERT_TRUE(run_js("content", "localStorage.setItem('k', 'v'); return localStorage.getItem('k');"));
  ASSERT_TRUE(shell().clear_webview_data("content").ok());
  std::size_t reloads = 1;
  // The clearing finishes on its own time; reload until the new document sees it.
  EXPECT_TRUE(wait_until([&] {
    if (loads_of("content") < reloads) return false;
    if (run_js("content", "return localStorage.getItem('k');") == nlohmann::json(nullptr)) return true;
    ++reloads;
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view_widget("content")));
    return false;
  }));
}

TEST_F(ShellTest, StatusIconReportsButtonsAndItsMenuItems) {
  std::vector<std::string> items;
  std::vector<TrayIconEvent> icon_events;
  auto show = shell().create_menu_item(MenuItemSpec{"tray_show", "显示主界面", true, std::nullopt});
  auto quit = shell().create_menu_item(MenuItemSpec{"tray_quit", "退出", true, std::nullopt});
  ASSERT_TRUE(show.ok() && quit.ok());
  auto menu = shell().build_menu({{false, *show}, {true, 0}, {false, *quit}});
  ASSERT_TRUE(menu.ok());
  EXPECT_FALSE(shell().build_menu({{false, *show}}).ok());
  TrayOptions options;
  options.id = "main-tray";
  options.tooltip = "vimbalaPlink";
  options.icon = IconImage{std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16};
  options.menu = *menu;
  options.menu_on_left_click = false;
  options.on_menu_event = [&](std::string_view id) { items.emplace_back(id); };
  options.on_icon_event = [&](const TrayIconEvent& e) { icon_events.push_back(e); };
  ASSERT_TRUE(shell().create_tray_icon(options).ok());
  gtk::TrayRecord& tray = *gtk_shell().trays_.back();
  if (!tray.status_icon) GTEST_SKIP() << "a tray host is present; the indicator has no button events";

  auto button = [&](GdkEventType type, guint which) {
    GdkEvent* event = gdk_event_new(type);
    event->button.button = which;
    event->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gboolean handled = FALSE;
    g_signal_emit_by_name(tray.status_icon, type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event",
                          event, &handled);
    gdk_event_free(event);
  };
  button(GDK_BUTTON_PRESS, 1);
  button(GDK_BUTTON_RELEASE, 1);
  EXPECT_FALSE(gtk_widget_get_visible(tray.menu));
  button(GDK_2BUTTON_PRESS, 1);
  button(GDK_BUTTON_PRESS, 3);
  EXPECT_FALSE(gtk_widget_get_visible(tray.menu));
  button(GDK_BUTTON_RELEASE, 3);
  EXPECT_TRUE(wait_until([&] { return gtk_widget_get_visible(tray.menu); }));
  gtk_menu_popdown(GTK_MENU(tray.menu));

  ASSERT_EQ(icon_events.size(), 5u);
  EXPECT_EQ(icon_events[0].kind, TrayEventKind::kClick);
  EXPECT_EQ(icon_events[0].state, ButtonState::kDown);
  EXPECT_EQ(icon_events[1].state, ButtonState::kUp);
  EXPECT_EQ(icon_events[2].kind, TrayEventKind::kDoubleClick);
  EXPECT_EQ(icon_events[2].button, MouseButton::kLeft);
  EXPECT_EQ(icon_events[4].button, MouseButton::kRight);
  EXPECT_EQ(icon_events[4].state, ButtonState::kUp);

  gtk_menu_item_activate(GTK_MENU_ITEM(gtk_shell().items_.at(*quit)->widget));
  gtk_menu_item_activate(GTK_MENU_ITEM(gtk_shell().items_.at(*show)->widget));
  EXPECT_THAT(items, ElementsAre("tray_quit", "tray_show"));
}

// The process ends through the os with the requested code, after the loop ran set-up.
struct ExitingOs : FakeOs {
  [[noreturn]] void exit_process(int code) override { std::_Exit(code); }
};

void run_loop_exiting_from_a_thread() {
  ExitingOs os;
  App app{shell(), os};
  app.setup = [](App& a) -> Status {
    spawn_thread_or_stop([&a] { (void)a.shell.request_exit(7); });
    return {};
  };
  shell().run_event_loop(app);
}

void run_loop_with_failing_setup() {
  ExitingOs os;
  App app{shell(), os};
  app.setup = [](App&) -> Status { return Error{"应用图标未配置"}; };
  shell().run_event_loop(app);
}

TEST(ShellLoopTest, AnExitRequestFromAnotherThreadEndsTheProcessWithItsCode) {
  EXPECT_EXIT(run_loop_exiting_from_a_thread(), ::testing::ExitedWithCode(7), "");
}

TEST(ShellLoopTest, AFailedSetUpIsAFatalStopWithItsText) {
  EXPECT_DEATH(run_loop_with_failing_setup(), "Failed to setup app: error encountered during setup hook: 应用图标未配置");
}

}  // namespace
}  // namespace plink::gtk_test
