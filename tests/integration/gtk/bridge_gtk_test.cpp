// The page bridge of the GTK shell: calls, answers, events and which origin a call is credited to.
#include <gmock/gmock.h>
#include <libsoup/soup.h>

#include <mutex>
#include <thread>

#include "host/config/command_bridge.h"
#include "host/config/local_origin.h"
#include "tests/integration/gtk/harness.h"

namespace plink::gtk_test {
namespace {

struct SeenCall {
  std::string name;
  nlohmann::json args;
  std::string view;
  std::string window;
  bool local_origin = false;
  std::string origin;
};

class BridgeTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // "echo" answers from another thread, "fail" at once with an error; anything else is unknown.
    app.dispatcher = [this](App&, CommandCall call) {
      auto args = std::get_if<nlohmann::json>(&call.payload);
      calls.push_back({call.name, args ? *args : nlohmann::json(), call.view_label, call.window_label,
                       call.local_origin, call.origin});
      if (call.name == "echo") {
        std::thread([answer = call.answer, args = calls.back().args] { answer(nlohmann::ordered_json(args)); }).detach();
        return true;
      }
      if (call.name == "later") {
        held = call.answer;
        return true;
      }
      if (call.name == "fail") {
        call.answer(Error{"失败: boom"});
        return true;
      }
      return false;
    };
    make_window("main", 600, 400);
    ASSERT_TRUE(shell().add_child_view("main", view_options("content", "index.html", {0, 0}, {600, 400})).ok());
    ASSERT_TRUE(wait_loaded("content"));
  }

  std::vector<SeenCall> calls;
  CommandAnswer held;  // the answer of the last "later" call, given by the test
};

TEST_F(BridgeTest, ACallOfTheLocalPageIsAnsweredAndAFailureRejectsWithItsText) {
  auto result = run_js("content", R"(
    const invoke = __HOST__.core.invoke;
    const echoed = await invoke('echo', {action: 'x', n: 2});
    let failure = null;
    try { await invoke('fail'); } catch (e) { failure = {type: typeof e, text: `${e}`}; }
    let unknown = null;
    try { await invoke('nothing'); } catch (e) { unknown = e; }
    return {echoed, failure, unknown};)");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["echoed"], (nlohmann::json{{"action", "x"}, {"n", 2}}));
  EXPECT_EQ((*result)["failure"], (nlohmann::json{{"type", "string"}, {"text", "失败: boom"}}));
  EXPECT_EQ((*result)["unknown"], "Command nothing not found");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "echo");
  EXPECT_EQ(calls[0].view, "content");
  EXPECT_EQ(calls[0].window, "main");
  EXPECT_TRUE(calls[0].local_origin);
  EXPECT_EQ(calls[0].origin, kLocalOrigin);
  EXPECT_EQ(calls[1].args, nlohmann::json::object());
}

TEST_F(BridgeTest, AnEmittedEventReachesTheListenerOfThePage) {
  ASSERT_TRUE(run_js("content", R"(
    window.got = [];
    await __HOST__.event.listen('update-progress', e => window.got.push(e));
    return true;)"));
  // Quotes and line breaks in the payload travel as data, not as script text.
  nlohmann::json payload{{"chunk", 10}, {"note", "it's \"quoted\"\n</script>"}};
  std::thread([&] { emit_event(app, "update-progress", payload); }).join();
  emit_event(app, "other-event", nlohmann::json(1));
  ASSERT_TRUE(wait_until([] { return run_js("content", "return window.got.length;") == nlohmann::json(1); }));
  auto got = run_js("content", "return window.got[0];");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["event"], "update-progress");
  EXPECT_EQ((*got)["payload"], payload);

  // A new document starts without listeners. Its first listener gets the number the old document's had, so a
  // registration kept from before would call it with the old event.
  ASSERT_TRUE(shell().navigate_webview("content", std::string(kLocalOrigin) + "/other.html").ok());
  ASSERT_TRUE(wait_loaded("content", 2));
  ASSERT_TRUE(run_js("content", R"(
    window.got = [];
    await __HOST__.event.listen('other-event', e => window.got.push(e.event));
    return true;)"));
  emit_event(app, "update-progress", payload);
  // Events reach a view in the order they are emitted: once this one is in, the one before would be too.
  emit_event(app, "other-event", nlohmann::json(2));
  ASSERT_TRUE(wait_until([] { return run_js("content", "return window.got.includes('other-event');") == true; }));
  EXPECT_EQ(run_js("content", "return window.got;"), (nlohmann::json{"other-event"}));
}

// A page of another origin, on loopback or a data: URL, is never credited with the local origin.
class OtherOriginTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
          static const char kPage[] = "<!DOCTYPE html><p id=text>remote</p>";
          soup_server_message_set_status(message, 200, nullptr);
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage, sizeof(kPage) - 1);
        },
        nullptr, nullptr);
    ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
    GSList* uris = soup_server_get_uris(server);
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    remote = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  void TearDown() override {
    BridgeTest::TearDown();
    g_object_unref(server);
  }

  SoupServer* server = nullptr;
  std::string remote;
};

TEST_F(OtherOriginTest, CallsOfOtherOriginsArriveAsNotLocalAndShellCommandsAreRefused) {
  const std::string pages[] = {remote, "data:text/html,<p>data page</p>"};
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    SCOPED_TRACE(pages[i]);
    ASSERT_TRUE(shell().navigate_webview("content", pages[i]).ok());
    ASSERT_TRUE(wait_loaded("content", i + 2));
    auto result = run_js("content", R"(
      const echoed = await __HOST__.core.invoke('echo', {});
      let refused = null;
      try { await __HOST__.event.listen('update-progress', () => {}); } catch (e) { refused = e; }
      const handlers = window.webkit && window.webkit.messageHandlers;
      return {echoed, refused, channel: !!(handlers && handlers.plinkRelay)};)");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["refused"], "Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ((*result)["channel"], false);
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(calls.back().local_origin);
    EXPECT_NE(calls.back().origin, kLocalOrigin);
  }
  EXPECT_EQ(calls[0].origin, remote.substr(0, remote.size() - 1));  // the server's URI ends in "/"
}

TEST_F(OtherOriginTest, CallsQueuedJustBeforeANavigationToTheLocalOriginKeepTheirOrigin) {
  ASSERT_TRUE(shell().navigate_webview("content", remote).ok());
  ASSERT_TRUE(wait_loaded("content", 2));
  // The navigation may end the script before its result comes back; only the calls' origins matter here.
  (void)run_js("content", R"(
    for (let i = 0; i < 50; ++i) __HOST__.core.invoke('echo', {race: i});
    location.href = 'plink://localhost/index.html';
    return true;)", ScriptOutcome::kMayFail);
  // Whether or not the page's navigation was let through, a later one to another local page comes last, and a
  // call of that page marks the end.
  ASSERT_TRUE(shell().navigate_webview("content", std::string(kLocalOrigin) + "/other.html").ok());
  ASSERT_TRUE(wait_document("content", "other"));
  ASSERT_TRUE(run_js("content", "return await __HOST__.core.invoke('echo', {last: true});"));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().args, (nlohmann::json{{"last", true}}));
  EXPECT_TRUE(calls.back().local_origin);
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_FALSE(calls[i].local_origin) << calls[i].args;
  }
}

TEST_F(OtherOriginTest, AnAnswerForTheLocalPageNeverReachesThePageThatFollowsIt) {
  (void)run_js("content", "__HOST__.core.invoke('later', {}); return true;");
  ASSERT_TRUE(wait_until([&] { return static_cast<bool>(held); }));
  ASSERT_TRUE(shell().navigate_webview("content", remote).ok());
  ASSERT_TRUE(wait_loaded("content", 2));
  ASSERT_TRUE(run_js("content", "window.seen = []; addEventListener('__plink_in', e => seen.push(e.detail)); return true;"));
  held(nlohmann::ordered_json("meant for the local page"));
  // The remote page's own call comes back after the held answer; it is all the page hears.
  auto seen = run_js("content", "await __HOST__.core.invoke('echo', {own: true}); return seen.length;");
  EXPECT_EQ(seen, nlohmann::json(1));
}

TEST_F(BridgeTest, AFrameOfAnotherOriginInsideTheLocalPageCannotCallAsIt) {
  // Frames of an opaque origin try every way to the relay: events on the parent's window and on their own,
  // window messages, and their own bridge. (A frame of the same origin reaches the page's __HOST__ anyway.)
  auto result = run_js("content", R"(
    const attempt = `<script>
      const call = tag => ({kind: 'invoke', id: 999, cmd: 'echo', args: {forged: tag}});
      try {
        parent.dispatchEvent(new CustomEvent('__plink_out', {detail: JSON.stringify(call('parent-event'))}));
      } catch (e) {}
      window.dispatchEvent(new CustomEvent('__plink_out', {detail: JSON.stringify(call('own-event'))}));
      parent.postMessage({__plink_out: call('parent-message')}, '*');
      if (window.__HOST__) window.__HOST__.core.invoke('echo', {forged: 'bridge'}).catch(() => {});
      setTimeout(() => parent.postMessage('frame-done', '*'), 50);
    </` + `script>`;
    let done = 0;
    const both = new Promise(r => addEventListener('message', e => { if (e.data === 'frame-done' && ++done === 2) r(); }));
    const sandboxed = document.createElement('iframe');
    sandboxed.sandbox = 'allow-scripts';
    sandboxed.srcdoc = attempt;
    const data = document.createElement('iframe');
    data.src = 'data:text/html,' + encodeURIComponent(attempt);
    document.body.append(sandboxed, data);
    await both;
    return await __HOST__.core.invoke('echo', {own: true});)");
  ASSERT_TRUE(result);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (nlohmann::json{{"own", true}}));
}

TEST_F(BridgeTest, MalformedCallsOfThePageGetNoAnswerAndReachNothing) {
  auto result = run_js("content", R"(
    for (const detail of ['not json', '[]', '{"kind":"invoke"}', '{"kind":5,"cmd":"echo"}', '{"cmd":"echo"}',
                          {kind: 'invoke', id: 1, cmd: 'echo'}, 7]) {
      dispatchEvent(new CustomEvent('__plink_out', {detail}));
    }
    return await __HOST__.core.invoke('echo', {own: true});)");
  ASSERT_TRUE(result);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (nlohmann::json{{"own", true}}));
}

}  // namespace
}  // namespace plink::gtk_test
