import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startEnvironment, openPage, settle, screenshot, CLOCK_PAUSED_AT } from "./harness.mjs";

const VIEW = { width: 200, height: 800 };

// The host's start-up badge, printed by the host's own code for a version.
const badgePrinter = process.env.PLINK_BADGE_PRINT;
const badgeScript = (version) => {
  assert.ok(badgePrinter, "PLINK_BADGE_PRINT names the print_badge_script tool");
  return execFileSync(badgePrinter, [version], { encoding: "utf8" });
};

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env.close();
});

function open(script = {}, viewport = VIEW) {
  return openPage(env, "sidebar.html", { viewport, clock: true, script });
}

const isPressed = (page, action) =>
  page.evaluate((a) => document.querySelector(`[data-action="${a}"]`).classList.contains("pressed"), action);

describe("sidebar", () => {
  it("offers seven buttons that each send their one command", async () => {
    const { page, host, context, pageErrors } = await open({ nav_action: { value: null }, quit_app: { value: null } });
    const buttons = await page.$$eval(".sb-item", (items) => items.map((b) => [
      b.parentElement.className, b.dataset.action, b.textContent.trim(), b.type, b.querySelectorAll("svg[aria-hidden=true]").length,
    ]));
    assert.deepEqual(buttons, [
      ["sb-nav", "home", "首页", "button", 1],
      ["sb-nav", "back", "后退", "button", 1],
      ["sb-nav", "forward", "前进", "button", 1],
      ["sb-nav", "reload", "刷新", "button", 1],
      ["sb-nav", "fullscreen", "全屏", "button", 1],
      ["sb-bottom", "settings", "设置", "button", 1],
      ["sb-bottom", "quit", "退出", "button", 1],
    ]);
    for (const [, action] of buttons) await page.click(`[data-action="${action}"]`);
    assert.deepEqual((await host.calls()).map((c) => [c.name, c.args]), [
      ["nav_action", { action: "home" }],
      ["nav_action", { action: "back" }],
      ["nav_action", { action: "forward" }],
      ["nav_action", { action: "reload" }],
      ["nav_action", { action: "fullscreen" }],
      ["nav_action", { action: "settings" }],
      ["quit_app", null],
    ]);
    assert.deepEqual(pageErrors, []);
    await page.clock.runFor(200);
    await page.mouse.move(100, 400);
    await screenshot(page, "sidebar-200x800");
    await context.close();
  });

  it("shows the pressed state for 150 ms from the first of two quick clicks", async () => {
    const { page, host, context } = await open({ nav_action: { hold: true } });
    await page.click('[data-action="home"]');
    assert.equal(await isPressed(page, "home"), true);
    await page.clock.runFor(149);
    assert.equal(await isPressed(page, "home"), true);
    await page.clock.runFor(1);
    assert.equal(await isPressed(page, "home"), false);

    // Calls are not serialised: the second click goes out while the first is still unanswered.
    await page.click('[data-action="reload"]');
    await page.clock.runFor(100);
    await page.click('[data-action="reload"]');
    await page.clock.runFor(50);
    assert.equal(await isPressed(page, "reload"), false);
    assert.deepEqual(await host.names(), ["nav_action", "nav_action", "nav_action"]);
    await context.close();
  });

  it("writes a rejected command to the console only and keeps working", async () => {
    const { page, host, context, consoleLines, pageErrors } = await open({
      nav_action: [{ error: "内容视图不存在" }, { value: null }],
    });
    const before = await page.evaluate(() => document.body.innerHTML);
    await page.click('[data-action="back"]');
    await settle(page);
    await page.clock.runFor(150);
    assert.deepEqual(consoleLines, [{ type: "error", text: "操作失败: back 内容视图不存在" }]);
    assert.equal(await page.evaluate(() => document.body.innerHTML), before);

    await page.click('[data-action="forward"]');
    await settle(page);
    assert.equal(await isPressed(page, "forward"), true);
    assert.deepEqual((await host.calls()).map((c) => c.args.action), ["back", "forward"]);
    assert.equal(consoleLines.length, 1);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  it("carries the update badge on the settings button without changing the button", async () => {
    const { page, host, context } = await open({ nav_action: { value: null } });
    const rects = () => page.evaluate(() => {
      const b = document.querySelector('[data-action="settings"]');
      const r = (el) => { const x = el.getBoundingClientRect(); return { left: x.left, top: x.top, right: x.right, bottom: x.bottom }; };
      const dot = document.getElementById("__plink_upd_dot__");
      return { button: r(b), label: r(b.querySelector("span")), icon: r(b.querySelector("svg")), dot: dot && r(dot) };
    });
    const plain = await rects();
    await page.evaluate(badgeScript("0.3.0"));
    await page.evaluate(badgeScript("0.3.1"));
    const badged = await rects();

    assert.equal(await page.locator("#__plink_upd_dot__").count(), 1);
    assert.equal(await page.getAttribute('[data-action="settings"]', "title"), "发现新版本 v0.3.1，可在设置中更新");
    assert.deepEqual([badged.button, badged.label, badged.icon], [plain.button, plain.label, plain.icon]);
    const { button, dot } = badged;
    assert.deepEqual([dot.top - button.top, button.right - dot.right, dot.right - dot.left, dot.bottom - dot.top], [7, 12, 8, 8]);

    // A click right on the dot still reaches the button.
    await page.mouse.click((dot.left + dot.right) / 2, (dot.top + dot.bottom) / 2);
    assert.equal(await isPressed(page, "settings"), true);
    assert.deepEqual(await host.calls(), [{ name: "nav_action", args: { action: "settings" } }]);
    await page.clock.runFor(200);
    await screenshot(page, "sidebar-badge-200x800");
    await context.close();
  });

  it("keeps the bottom group at the bottom edge and scrolls only the top group", async () => {
    for (const height of [800, 560, 300]) {
      const { page, context } = await open({}, { width: 200, height });
      const layout = await page.evaluate(() => {
        const nav = document.querySelector(".sb-nav");
        const bottom = document.querySelector(".sb-bottom").getBoundingClientRect();
        return {
          bottomEdge: bottom.bottom,
          brandTop: document.querySelector(".sb-brand").getBoundingClientRect().top,
          navScrolls: nav.scrollHeight > nav.clientHeight,
          pageScrolls: document.documentElement.scrollHeight > innerHeight,
          widest: Math.max(...[...document.querySelectorAll(".sb-item, .sb-brand")].map((el) => el.scrollWidth)),
        };
      });
      assert.equal(layout.bottomEdge, height, `height ${height}`);
      assert.equal(layout.brandTop, 0);
      assert.equal(layout.navScrolls, height === 300, `height ${height}`);
      assert.equal(layout.pageScrolls, false);
      assert.ok(layout.widest <= 200, `nothing wider than the view at ${height}`);
      await context.close();
    }
  });
});

describe("the controlled clock", () => {
  it("stands at its pause instant however long the set-up took, and moves only when told", async () => {
    // 1.5 s between installing and pausing, as on a loaded machine.
    const { page, context } = await openPage(env, "sidebar.html", { viewport: VIEW, clock: true, clockSetupDelay: 1500 });
    assert.equal(await page.evaluate(() => Date.now()), CLOCK_PAUSED_AT.getTime());
    await page.evaluate(() => { window.__fired = false; setTimeout(() => { window.__fired = true; }, 10); });
    await page.clock.runFor(9);
    assert.equal(await page.evaluate(() => window.__fired), false);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => window.__fired), true);
    assert.equal(await page.evaluate(() => Date.now()), CLOCK_PAUSED_AT.getTime() + 10);
    await context.close();
  });
});
