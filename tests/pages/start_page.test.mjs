import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { startEnvironment, openPage, settle, screenshot, SITE_URL } from "./harness.mjs";

const VIEW = { width: 1080, height: 800 };
const FAIL = { value: { ok: false, status: null, http_elapsed_ms: 0, error: "连接超时：服务器响应缓慢或网络不稳定" } };
const OK = { value: { ok: true, status: 200, http_elapsed_ms: 84, error: null } };

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env.close();
});

async function open(script, extra = {}) {
  return openPage(env, "index.html", { viewport: VIEW, clock: true, script, ...extra });
}

async function countProbes(host) {
  return (await host.names()).filter((n) => n === "check_site").length;
}

async function shown(page) {
  return page.evaluate(() => ({
    splash: !document.getElementById("splash-view").classList.contains("hidden"),
    error: !document.getElementById("error-view").classList.contains("hidden"),
    status: document.getElementById("status-text").textContent,
    message: document.getElementById("error-message").textContent,
  }));
}

describe("start page", () => {
  it("probes at once, then reports the splash, and shows the probing state", async () => {
    const { page, host, context, pageErrors } = await open({ report_splash_shown: { value: null } });
    const calls = await host.calls();
    assert.deepEqual(calls.map((c) => c.name), ["check_site", "report_splash_shown"]);
    assert.equal(calls[0].args, null);
    assert.ok(Number.isInteger(calls[1].args.ms), `ms ${calls[1].args.ms}`);
    assert.deepEqual(await shown(page), { splash: true, error: false, status: "正在连接 vimbala.example …", message: "" });
    assert.deepEqual(await page.locator(".footer span").allTextContents(), ["vimbalaPlink PC 客户端", "·", "内容由 vimbala.example 提供"]);
    await screenshot(page, "start-splash-1080x800");
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  it("reports the page clock rounded to a whole number", async () => {
    for (const [clock, expected] of [[1234.56, 1235], [99.4, 99], [7.5, 8]]) {
      const { host, context } = await openPage(env, "index.html", { viewport: VIEW, pageClock: clock });
      const report = (await host.calls()).find((c) => c.name === "report_splash_shown");
      assert.deepEqual(report.args, { ms: expected }, `page clock ${clock}`);
      await context.close();
    }
  });

  it("shows the failure text of the answer or of the rejection, as plain text", async () => {
    const cases = [
      [{ value: { ok: false, status: null, http_elapsed_ms: 0, error: "连接超时：服务器响应缓慢或网络不稳定" } }, "连接超时：服务器响应缓慢或网络不稳定"],
      [{ value: { ok: false, status: 503, http_elapsed_ms: 40, error: null } }, "HTTP 503"],
      [{ value: { ok: false, status: 502, http_elapsed_ms: 40, error: "" } }, "HTTP 502"],
      [{ value: { ok: false, status: null, http_elapsed_ms: 0, error: null } }, "HTTP 无响应"],
      [{ value: { ok: false } }, "HTTP 无响应"],
      [{ error: "HTTP 客户端初始化失败: no backend" }, "HTTP 客户端初始化失败: no backend"],
      [{ error: "" }, "未知错误"],
      [{ value: { ok: false, status: null, error: "<img src=x onerror=alert(1)> 失败" } }, "<img src=x onerror=alert(1)> 失败"],
    ];
    for (const [answer, text] of cases) {
      const { page, context } = await open({ check_site: answer });
      assert.deepEqual(await shown(page), { splash: false, error: true, status: "正在连接 vimbala.example …", message: text }, JSON.stringify(answer));
      assert.equal(await page.locator("#error-message *").count(), 0);
      await context.close();
    }
  });

  it("re-probes every 15000 ms while probes fail, with one timer at a time", async () => {
    const { page, host, context } = await open({ check_site: FAIL });
    assert.equal(await countProbes(host), 1);
    await page.clock.runFor(14999);
    assert.equal(await countProbes(host), 1);
    await page.clock.runFor(1);
    assert.equal(await countProbes(host), 2);
    await page.clock.runFor(45000);
    assert.equal(await countProbes(host), 5);
    assert.equal((await shown(page)).message, "连接超时：服务器响应缓慢或网络不稳定");
    await screenshot(page, "start-error-1080x800");
    await context.close();
  });

  it("a retry click cancels the pending re-probe and a double click probes once", async () => {
    const { page, host, context } = await open({ check_site: [FAIL, { hold: true }] });
    await page.clock.runFor(5000);
    await page.dblclick("#retry-btn");
    assert.equal(await countProbes(host), 2);
    assert.deepEqual(await shown(page), { splash: true, error: false, status: "正在连接 vimbala.example …", message: "连接超时：服务器响应缓慢或网络不稳定" });

    // The old timer would fire at 15000 ms; nothing may probe while this probe is outstanding.
    await page.clock.runFor(12000);
    assert.equal(await countProbes(host), 2);
    await page.evaluate(() => document.getElementById("retry-btn").click());
    assert.equal(await countProbes(host), 2);

    // The second failure (at 17000 ms) starts a fresh 15000 ms timer.
    await host.answer("check_site", { value: { ok: false, status: 500, error: null } });
    await settle(page);
    assert.equal((await shown(page)).message, "HTTP 500");
    await page.clock.runFor(14999);
    assert.equal(await countProbes(host), 2);
    await page.clock.runFor(1);
    assert.equal(await countProbes(host), 3);
    await context.close();
  });

  it("on success after a failure enters the site and leaves no re-probe behind", async () => {
    const { page, host, context } = await open({ check_site: [FAIL, { hold: true }] });
    const requested = [];
    // A 204 answer cancels the navigation, so the start page stays to be looked at.
    await page.route(SITE_URL + "**", (route) => {
      requested.push(route.request().url());
      return route.fulfill({ status: 204 });
    });
    assert.equal(await host.pendingTimers(), 1);
    await page.click("#retry-btn");
    await host.answer("check_site", OK);
    await settle(page);
    assert.deepEqual(await shown(page), { splash: true, error: false, status: "连接成功，正在进入 …", message: "连接超时：服务器响应缓慢或网络不稳定" });
    assert.equal(await host.pendingTimers(), 0);
    assert.equal(await countProbes(host), 2);
    assert.deepEqual(requested, [SITE_URL]);
    await context.close();
  });

  it("replaces its own location with the site root", async () => {
    const { page, context } = await openPage(env, "index.html", { viewport: VIEW, script: { check_site: { hold: true } } });
    await page.route(SITE_URL + "**", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<!DOCTYPE html><title>site</title>" }));
    const before = await page.evaluate(() => history.length);
    await Promise.all([
      page.waitForURL(SITE_URL),
      page.evaluate((ok) => window.__plinkTest.answer("check_site", ok), OK),
    ]);
    assert.equal(await page.title(), "site");
    assert.equal(await page.evaluate(() => history.length), before);
    await context.close();
  });

  it("diagnose and quit call the host, swallow failures and leave the re-probe running", async () => {
    const { page, host, context, pageErrors } = await open({
      check_site: FAIL, open_settings: { error: "设置窗口创建失败" }, quit_app: { error: "退出失败" },
    });
    await page.clock.runFor(1000);
    await page.click("#diag-btn");
    await page.click("#quit-btn");
    await settle(page);
    const calls = await host.calls();
    assert.deepEqual(calls.slice(2).map((c) => [c.name, c.args]), [["open_settings", null], ["quit_app", null]]);
    assert.deepEqual(await shown(page), { splash: false, error: true, status: "正在连接 vimbala.example …", message: "连接超时：服务器响应缓慢或网络不稳定" });
    assert.deepEqual(pageErrors, []);
    await page.clock.runFor(14000);
    assert.equal(await countProbes(host), 2);
    await context.close();
  });
});
