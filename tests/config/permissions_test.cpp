/*
 * Checks the built-in permission table and the bridge that routes page calls to commands.
 * built_in_permissions() yields grants keyed "plugin:group|command", a catalogue of permission
 * groups, and one global scope for the opener. resolve_access matches a key against the window
 * label, the view label and the caller origin, and an applicable denial overrides a grant.
 * route_page_call checks the table first, then sends the call to a shell command, to the opener
 * function placed in app.states, or to app.dispatcher for host commands. Every call must be
 * answered exactly once. The BridgeTest fixture wires together a fake shell and OS, the built-in
 * table, the opener facility and a recording dispatcher.
 */
#include "host/config/permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/config/app_context.h"
#include "host/config/command_bridge.h"
#include "host/contracts/app.h"
#include "host/services/opener.h"
#include "tests/support/answers.h"

namespace plink {
namespace {

using nlohmann::json;

// A caller from a built-in page. Every grant in the built-in table is of OriginKind::kLocal, so
// only callers like this one can pass those grants.
const CallerOrigin kLocal{OriginKind::kLocal, "plink://localhost/settings.html"};
// A remote caller, used to show that the built-in grants refuse remote pages even inside a granted
// window and view.
const CallerOrigin kSite{OriginKind::kRemote, "https://vimbala.example/"};

TEST(PermissionTable, HoldsTheResolvedGrantAndTheCatalogue) {
  const PermissionTable& table = built_in_permissions();
  // 94 is the sum of the per-group counts checked below: 8+4+5+22+2+8+1+12+4+28.
  EXPECT_EQ(table.allowed.size(), 94u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  // Each key carries exactly one grant: local origin, no scope, no view patterns, and the four
  // window labels. An empty webviews list does not limit the view, as the ResolveAccess cases with
  // content, sidebar and settings views show.
  for (const auto& [key, grants] : table.allowed) {
    ASSERT_EQ(grants.size(), 1u) << key;
    const CommandGrant& g = grants[0];
    EXPECT_EQ(g.origin.kind, OriginKind::kLocal);
    EXPECT_FALSE(g.scope_id.has_value());
    EXPECT_TRUE(g.webviews.empty());
    std::vector<std::string> windows;
    for (const Pattern& p : g.windows) windows.push_back(p.text);
    EXPECT_EQ(windows, (std::vector<std::string>{"content", "main", "settings", "sidebar"}));
  }
  std::map<std::string, int> per_group;
  // substr(7, ...) drops the seven characters of "plugin:" and stops before '|', so
  // "plugin:window|title" counts toward "window".
  for (const auto& [key, grants] : table.allowed) per_group[key.substr(7, key.find('|') - 7)]++;
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"opener", 2},
                                                   {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                   {"window", 28}}));
  // Granted keys, including internal commands and a menu command that carry no special treatment
  // in the table.
  for (const char* key : {"plugin:event|listen", "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                          "plugin:window|internal_toggle_maximize", "plugin:menu|set_as_help_menu_for_nsapp"}) {
    EXPECT_TRUE(table.allowed.count(key)) << key;
  }
  // Refused keys. Updater and autostart have no grants at all, and the opener, window and webview
  // groups are granted only in part.
  for (const char* key : {"plugin:opener|open_path", "plugin:updater|check", "plugin:autostart|enable",
                          "plugin:window|set_fullscreen", "plugin:webview|create_webview"}) {
    EXPECT_FALSE(table.allowed.count(key)) << key;
  }

  // The only global scope. It allows opening URLs that match these four patterns and denies
  // nothing; BridgeTest.OpenerOpensOnlyUrlsOfItsScope checks the effect.
  const Scope* opener = global_scope(table, "opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(opener->allow, (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                              {{"url", "https://*"}}}));
  EXPECT_TRUE(opener->deny.empty());
  EXPECT_EQ(table.global_scopes.size(), 1u);
  // No command carries a scope_id, so looking up scope 0 finds nothing.
  EXPECT_EQ(command_scope(table, 0), nullptr);

  FakeOs os;
  // build_context points at the very table object returned by built_in_permissions, which is why
  // the pointers compare equal.
  EXPECT_EQ(build_context(os, nullptr).permissions, &table);
}

// Apart from allow-default-urls, each permission id is "allow-X" or "deny-X" and names one
// command. That command, with '_' turned into '-', equals X, and the opposite id exists too. For
// example, "allow-open-url" names open_url and is paired with "deny-open-url".
TEST(PermissionTable, CatalogueGroupsPairEveryCommand) {
  const PermissionCatalogue& catalogue = built_in_permissions().catalogue;
  std::map<std::string, std::size_t> sizes;
  std::size_t total = 0;
  for (const auto& [name, group] : catalogue.groups) {
    sizes[name] = group.permissions.size();
    total += group.permissions.size();
    EXPECT_EQ(group.default_set.identifier, "default");
    EXPECT_TRUE(group.sets.empty());
    for (const auto& [id, p] : group.permissions) {
      if (id == "allow-default-urls") continue;
      // rfind with position 0 only looks at the start, so this is a prefix test.
      bool allow = id.rfind("allow-", 0) == 0;
      const auto& commands = allow ? p.commands_allow : p.commands_deny;
      ASSERT_EQ(commands.size(), 1u) << name << " " << id;
      // substr(6) drops "allow-" and substr(5) drops "deny-", leaving the kebab-case command name.
      std::string other = (allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5);
      EXPECT_TRUE(group.permissions.count(other)) << name << " " << other;
      std::string kebab = commands[0];
      for (char& c : kebab) c = c == '_' ? '-' : c;
      EXPECT_EQ(id.substr(allow ? 6 : 5), kebab);
    }
  }
  // Groups made only of pairs have even sizes. Opener's 7 is three pairs plus allow-default-urls.
  // Core has no permissions of its own, only its default set. The sizes sum to 351.
  EXPECT_EQ(sizes, (std::map<std::string, std::size_t>{
                       {"autostart", 6}, {"core", 0}, {"core:app", 32}, {"core:event", 8}, {"core:image", 10},
                       {"core:menu", 44}, {"core:path", 16}, {"core:resources", 2}, {"core:tray", 24},
                       {"core:webview", 36}, {"core:window", 158}, {"opener", 7}, {"updater", 8}}));
  EXPECT_EQ(total, 351u);
  // The opener default set grants two commands plus allow-default-urls, which is a permission that
  // pairs with no command.
  EXPECT_EQ(catalogue.groups.at("opener").default_set.permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(catalogue.groups.at("core:webview").default_set.permissions,
            (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                      "allow-internal-toggle-devtools"}));
  EXPECT_EQ(catalogue.groups.at("core").default_set.permissions.size(), 9u);
}

// Window labels match whole and case-sensitively, so "Main" and "mainx" fail. Groups without
// grants fail even for local callers. check_site has no entry, so resolve_access refuses it,
// although the bridge still dispatches it (see HostCommandsGoToTheDispatcherWhateverTheTable).
TEST(ResolveAccess, LocalPagesOfTheFourWindowsOnly) {
  const PermissionTable& table = built_in_permissions();
  struct Case {
    const char* key;
    const char* window;
    const char* view;
    const CallerOrigin* origin;
    bool granted;
  };
  const Case cases[] = {
      {"plugin:event|listen", "settings", "settings", &kLocal, true},
      {"plugin:event|listen", "main", "sidebar", &kLocal, true},
      {"plugin:event|listen", "main", "content", &kSite, false},
      {"plugin:event|listen", "other", "other", &kLocal, false},
      {"plugin:event|listen", "Main", "sidebar", &kLocal, false},
      {"plugin:event|listen", "mainx", "sidebar", &kLocal, false},
      {"plugin:updater|check", "main", "sidebar", &kLocal, false},
      {"plugin:autostart|enable", "settings", "settings", &kLocal, false},
      {"plugin:opener|open_url", "main", "content", &kLocal, true},
      {"plugin:opener|open_url", "main", "content", &kSite, false},
      {"check_site", "main", "content", &kLocal, false},
  };
  for (const Case& c : cases) {
    // A value in the optional means access is granted. Its contents are not examined here.
    auto grants = resolve_access(table, c.key, c.window, c.view, *c.origin);
    EXPECT_EQ(grants.has_value(), c.granted) << c.key << " " << c.window;
  }

  // A denial that applies wins over the grant; one for another window does not.
  PermissionTable custom = build_permission_table();
  // This denial names only the settings window, so it must block settings but leave main/sidebar
  // granted.
  CommandGrant deny_settings;
  deny_settings.windows.push_back(compile_pattern("settings").value());
  custom.denied["plugin:event|listen"].push_back(deny_settings);
  EXPECT_FALSE(resolve_access(custom, "plugin:event|listen", "settings", "settings", kLocal));
  EXPECT_TRUE(resolve_access(custom, "plugin:event|listen", "main", "sidebar", kLocal));
}

// The origin pattern needs something before ".vimbala.example", so the bare host fails. The view
// pattern admits only "content", and a local caller does not match a remote grant.
TEST(ResolveAccess, RemoteGrantsMatchTheirUrlPatternAndViewPatterns) {
  PermissionTable table;
  CommandGrant remote;
  remote.origin = {OriginKind::kRemote, compile_pattern("https://*.vimbala.example/*").value()};
  remote.webviews.push_back(compile_pattern("content").value());
  table.allowed["plugin:event|listen"].push_back(remote);
  auto at = [&](const char* url, const char* view) {
    return resolve_access(table, "plugin:event|listen", "main", view, {OriginKind::kRemote, url}).has_value();
  };
  EXPECT_TRUE(at("https://www.vimbala.example/watch", "content"));
  EXPECT_FALSE(at("https://vimbala.example/watch", "content"));
  EXPECT_FALSE(at("https://www.vimbala.example/watch", "sidebar"));
  EXPECT_FALSE(resolve_access(table, "plugin:event|listen", "main", "content", kLocal));
}

// '*' matches any run of characters, including none, and a pattern must cover the whole text.
// "a*bc" against "abcbc" needs the star to take "bc", so matching cannot stop at the first "bc".
// An empty pattern does not compile.
TEST(Pattern, StarMatchesAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "mai", false},         {"main", "main2", false},
      {"https://*", "https://x/y", true}, {"https://*", "http://x", false}, {"https://*", "https://", true},
      {"*", "", true},            {"a*b*c", "axxbyyc", true},     {"a*b*c", "acb", false},
      {"a*bc", "abcbc", true},    {"*.example", "x.example", true}, {"*.example", "example", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern_matches(compile_pattern(c.pattern).value(), c.text), c.matches) << c.pattern << " " << c.text;
  }
  EXPECT_FALSE(compile_pattern("").ok());
}

// Routes calls through the real bridge with the built-in table. The dispatcher records host
// commands, answers "dispatched" and returns true to mark the call as handled.
class BridgeTest : public ::testing::Test {
 protected:
  // shell and os are declared before app, so they are constructed before app receives them;
  // reordering those fields would hand app unconstructed objects.
  BridgeTest() : app(shell, os) {
    // The context is set before the opener initialises, so init sees the permissions through
    // app.context.
    context.permissions = &built_in_permissions();
    app.context = &context;
    EXPECT_TRUE(opener_facility().init(app).ok());
    // Hands opener_open_url down as the opener command. Without it, open_url answers "not found"
    // (see Bridge.OpenUrlIsTheCommandTheOpenerHandedDown).
    app.states.place(std::make_unique<PluginCommands>(PluginCommands{opener_open_url}));
    app.dispatcher = [this](App&, CommandCall call) {
      dispatched.push_back(call.name);
      call.answer(nlohmann::ordered_json("dispatched"));
      return true;
    };
  }

  // Builds a CommandCall, routes it and expects exactly one answer. It returns Error "no answer"
  // if the answer never came. The defaults are the settings window and view from a local page.
  Result<json> call(std::string name, json args, std::string window = "settings", std::string view = "settings",
                    bool local = true) {
    std::optional<Result<json>> answer;
    int answers = 0;
    CommandCall c;
    c.name = std::move(name);
    c.payload = std::move(args);
    c.window_label = std::move(window);
    c.view_label = std::move(view);
    c.local_origin = local;
    // The origin string follows the local flag, so a remote call also carries a remote origin.
    c.origin = local ? "plink://localhost" : "https://vimbala.example";
    c.answer = [&](Result<nlohmann::ordered_json> r) {
      ++answers;
      // The ordered_json result is converted so tests can compare it against plain json.
      answer.emplace(testing::plain(r));
    };
    route_page_call(app, std::move(c));
    EXPECT_EQ(answers, 1);
    return answer ? std::move(*answer) : Result<json>(Error{"no answer"});
  }

  FakeShell shell;
  FakeOs os;
  App app;
  AppContext context;
  std::vector<std::string> dispatched;
};

// An allowed listen answers with its handler id, 3 here. Each refused call, whether from a remote
// page, an ungranted group, an unknown plugin or a bare "plugin:", gets the same ACL message and
// never reaches the dispatcher.
TEST_F(BridgeTest, ShellCommandsAreCheckedByWindowViewAndOrigin) {
  auto listen = call("plugin:event|listen", {{"event", "update-progress"}, {"handler", 3}});
  ASSERT_TRUE(listen.ok()) << listen.error();
  EXPECT_EQ(listen.value(), json(3));

  struct Refused {
    const char* name;
    const char* window;
    const char* view;
    bool local;
  };
  for (Refused r : {Refused{"plugin:event|listen", "main", "content", false},
                    Refused{"plugin:updater|check", "main", "sidebar", true},
                    Refused{"plugin:autostart|enable", "settings", "settings", true},
                    Refused{"plugin:nosuch|thing", "settings", "settings", true},
                    Refused{"plugin:", "settings", "settings", true}}) {
    auto result = call(r.name, json::object(), r.window, r.view, r.local);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::string("Command ") + r.name + " not allowed by ACL");
  }
  EXPECT_TRUE(dispatched.empty());
}

// listen registers a handler per event. An emit then reaches the shell as deliver_event to the
// window labelled settings, which must exist in the shell first. After unlisten, handler 7 gets
// nothing, and handler 8 never did because it listens to another event.
TEST_F(BridgeTest, EventsReachTheListenersUntilTheyUnlisten) {
  ASSERT_TRUE(call("plugin:event|listen", {{"event", "update-progress"}, {"handler", 7}}).ok());
  ASSERT_TRUE(call("plugin:event|listen", {{"event", "update-downloaded"}, {"handler", 8}}).ok());
  ViewOptions view;
  view.label = "settings";
  WindowOptions window;
  window.label = "settings";
  ASSERT_TRUE(shell.create_webview_window(window, view).ok());
  // Clearing the log first means only the calls made by the emit are compared.
  shell.clear_calls();
  emit_event(app, "update-progress", json{{"chunk", 10}, {"total", nullptr}});
  // The delivery wraps the payload with the event name and the handler id as "id".
  EXPECT_EQ(shell.calls(), std::vector<std::string>{
                               R"(deliver_event settings 7 {"event":"update-progress","id":7,"payload":{"chunk":10,"total":null}})"});

  ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "update-progress"}, {"eventId", 7}}).ok());
  shell.clear_calls();
  emit_event(app, "update-progress", json{{"chunk", 1}, {"total", 2}});
  EXPECT_TRUE(shell.calls().empty());

  // listen without handler fails argument checking, with the key and command named in the message.
  auto bad = call("plugin:event|listen", {{"event", "update-progress"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid args `handler` for command `listen`: command listen missing required key handler");
}

TEST_F(BridgeTest, OpenerOpensOnlyUrlsOfItsScope) {
  struct Case {
    json args;
    std::string error;  // empty: opened
  };
  const Case cases[] = {
      {{{"url", "mailto:a@b.example"}}, ""},
      {{{"url", "https://other.example/x"}}, ""},
      {{{"url", "tel:+1"}}, ""},
      {{{"url", "ftp://files.example/a"}}, "Not allowed to open url ftp://files.example/a"},
      {{{"url", "file:///etc/passwd"}, {"with", "notepad"}}, "Not allowed to open url file:///etc/passwd with notepad"},
      {{{"url", "HTTPS://upper.example/"}}, "Not allowed to open url HTTPS://upper.example/"},
      {json::object(), "invalid args `url` for command `open_url`: command open_url missing required key url"},
  };
  std::vector<std::string> expected_opened;
  for (const Case& c : cases) {
    auto result = call("plugin:opener|open_url", c.args, "main", "sidebar");
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.args.dump();
      expected_opened.push_back(c.args["url"]);
    } else {
      ASSERT_FALSE(result.ok()) << c.args.dump();
      EXPECT_EQ(result.error(), c.error);
    }
  }
  EXPECT_EQ(os.opened_urls(), expected_opened);

  // The fake OS fails the next open, and its error text comes back to the page unchanged.
  os.set_open_external_result(Error{"no application is associated with mailto"});
  auto failed = call("plugin:opener|open_url", {{"url", "mailto:x@y.example"}}, "main", "sidebar");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no application is associated with mailto");
}

// The opener facility alone does not make open_url callable. The bridge runs only the function
// placed as PluginCommands, passing the same App and the call's payload.
TEST(Bridge, OpenUrlIsTheCommandTheOpenerHandedDown) {
  FakeShell shell;
  FakeOs os;
  App app(shell, os);
  AppContext context;
  context.permissions = &built_in_permissions();
  app.context = &context;
  ASSERT_TRUE(opener_facility().init(app).ok());
  auto open = [&](std::string url) {
    std::optional<Result<json>> answer;
    CommandCall c;
    c.name = "plugin:opener|open_url";
    c.payload = json{{"url", std::move(url)}};
    c.window_label = "main";
    c.view_label = "sidebar";
    c.local_origin = true;
    c.origin = "plink://localhost";
    c.answer = [&](Result<nlohmann::ordered_json> r) { answer.emplace(testing::plain(r)); };
    route_page_call(app, std::move(c));
    return answer ? std::move(*answer) : Result<json>(Error{"no answer"});
  };
  // Nothing handed down: the bridge has no opener of its own.
  EXPECT_EQ(open("https://a.example/").error(), "Command plugin:opener|open_url not found");
  EXPECT_TRUE(os.opened_urls().empty());

  std::vector<std::string> seen;
  app.states.place(std::make_unique<PluginCommands>(
      PluginCommands{[&](App& called, const json* payload) -> Result<nlohmann::ordered_json> {
        EXPECT_EQ(&called, &app);
        seen.push_back(payload->at("url"));
        return nlohmann::ordered_json("handed");
      }}));
  EXPECT_EQ(open("https://b.example/").value(), json("handed"));
  EXPECT_EQ(seen, std::vector<std::string>{"https://b.example/"});
}

// Granted keys with no implementation in the shell answer "not available on this platform" rather
// than "not found".
TEST_F(BridgeTest, GrantedCommandsWithoutAnImplementationSaySo) {
  for (const char* name : {"plugin:window|title", "plugin:app|version", "plugin:menu|new", "plugin:event|emit",
                           "plugin:opener|reveal_item_in_dir", "plugin:path|join", "plugin:tray|set_icon"}) {
    auto result = call(name, json::object());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::string("command ") + name + " is not available on this platform");
  }
}

// A granted key whose group is unknown fails with "plugin nosuch not found". A known group with an
// unknown command fails with "Command ... not found".
TEST_F(BridgeTest, UnknownGroupsAndCommandsBehindAGrant) {
  // Grants for keys the shell does not carry reach the group lookup.
  PermissionTable custom = build_permission_table();
  // Copying the listen grant gives the new keys the same windows and local origin, so they pass
  // the table.
  CommandGrant grant = custom.allowed.at("plugin:event|listen").front();
  custom.allowed["plugin:nosuch|thing"].push_back(grant);
  custom.allowed["plugin:event|nosuch"].push_back(grant);
  // app.context points at the fixture's context, so swapping its table affects every later call.
  context.permissions = &custom;
  EXPECT_EQ(call("plugin:nosuch|thing", json::object()).error(), "plugin nosuch not found");
  EXPECT_EQ(call("plugin:event|nosuch", json::object()).error(), "Command plugin:event|nosuch not found");
}

// check_site has no entry in the table, yet it reaches the dispatcher from local and remote pages
// alike. A dispatcher returning false makes the bridge answer "not found".
TEST_F(BridgeTest, HostCommandsGoToTheDispatcherWhateverTheTable) {
  EXPECT_EQ(call("check_site", json::object(), "main", "content").value(), json("dispatched"));
  EXPECT_EQ(call("check_site", json::object(), "main", "content", /*local=*/false).value(), json("dispatched"));
  EXPECT_EQ(dispatched, (std::vector<std::string>{"check_site", "check_site"}));
  app.dispatcher = [](App&, CommandCall) { return false; };
  EXPECT_EQ(call("no_such", json::object()).error(), "Command no_such not found");
}

}  // namespace
}  // namespace plink
