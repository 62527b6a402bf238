import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { startEnvironment, openPage, settle, screenshot } from "./harness.mjs";

const VIEW = { width: 780, height: 640 };
const MIN_VIEW = { width: 660, height: 540 };

const DIAG = {
  app_version: "0.2.0",
  os_name: "Debian GNU/Linux 12 (bookworm)",
  os_build: "6.1.0-18-amd64",
  webview2_version: "2.50.1",
  window_created_ms: 38,
  splash_ready_ms: 212,
  site_checked_ms: 1480,
  site_status: 200,
  http_elapsed_ms: 96,
  site_ok: true,
  last_error: null,
  log_tail: ["[1767603600][+1480ms] 网站预检完成", "[1767603601][+2210ms] 设置窗口已打开"],
};
const UPDATE = { available: true, current_version: "0.2.0", version: "0.3.0", notes: "修复播放器全屏后无法退出的问题\n优化启动速度", date: null };
const NO_UPDATE = { available: false, current_version: "0.2.0", version: null, notes: null, date: null };

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env.close();
});

function open(script = {}, extra = {}) {
  return openPage(env, "settings.html", { viewport: VIEW, clock: true, clipboard: "record", script, ...extra });
}

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains("hidden"), id);
const toastState = (page) => page.evaluate(() => {
  const t = document.getElementById("toast");
  return { text: t.textContent, shown: !t.classList.contains("hidden"), error: t.classList.contains("error"), color: getComputedStyle(t).color };
});

async function confirmDialog(page, choice) {
  const dialog = await page.evaluate(() => ({
    shown: !document.getElementById("confirm-modal").classList.contains("hidden"),
    title: document.getElementById("modal-title").textContent,
    text: document.getElementById("modal-text").textContent,
    ok: document.getElementById("modal-ok").textContent,
  }));
  await page.click(choice ? "#modal-ok" : "#modal-cancel");
  await settle(page);
  return dialog;
}

describe("settings page: tabs, toast and dialog", () => {
  it("opens on the general tab, asks the host three things, and switches tabs", async () => {
    const { page, host, context } = await open();
    assert.deepEqual(await host.calls(), [
      { name: "get_autostart", args: null },
      { name: "get_diagnostics", args: null },
      { name: "check_update", args: null },
    ]);
    const visibleTabs = () => page.$$eval(".tab", (tabs) => tabs.filter((t) => getComputedStyle(t).display !== "none").map((t) => t.id));
    assert.deepEqual(await visibleTabs(), ["tab-general"]);

    for (const [tab, label] of [["about", "关于"], ["cache", "缓存与数据"], ["diag", "故障诊断"], ["general", "常规"]]) {
      await page.click(`.side-item[data-tab="${tab}"]`);
      assert.deepEqual(await visibleTabs(), [`tab-${tab}`]);
      assert.equal(await page.locator(`#tab-${tab} .tab-title`).textContent(), label);
      const marked = await page.$$eval(".side-item.active", (items) => items.map((i) => {
        i.getAnimations().forEach((a) => a.finish());
        return [i.textContent, getComputedStyle(i).backgroundColor];
      }));
      assert.deepEqual(marked, [[label, "rgb(251, 114, 153)"]]);
    }

    await page.click('.side-item[data-tab="about"]');
    assert.equal(await page.locator(".about-ver").textContent(), "PC 客户端 v0.1.1");
    for (const id of ["update-notes", "update-progress-wrap", "install-update-btn"]) {
      assert.equal(await page.locator(`#${id}`).isVisible(), false, id);
    }
    await context.close();
  });

  it("shows a toast for 2600 ms from its latest message, green or red, as plain text", async () => {
    const { page, context } = await open();
    await page.evaluate(() => toast("<b>已保存</b>", true));
    assert.deepEqual(await toastState(page), { text: "<b>已保存</b>", shown: true, error: true, color: "rgb(255, 193, 188)" });
    assert.equal(await page.locator("#toast *").count(), 0);
    await page.clock.runFor(2000);
    await page.evaluate(() => toast("第二条"));
    assert.deepEqual(await toastState(page), { text: "第二条", shown: true, error: false, color: "rgb(184, 240, 192)" });
    await page.clock.runFor(2599);
    assert.equal((await toastState(page)).shown, true);
    await page.clock.runFor(1);
    assert.equal((await toastState(page)).shown, false);
    await context.close();
  });

  it("confirmBox labels its button, answers once, and only its buttons close it", async () => {
    const { page, context } = await open();
    await page.evaluate(() => {
      window.answers = [];
      confirmBox("标题一", "说明一").then((a) => window.answers.push(["first", a]));
    });
    assert.equal(await text(page, "modal-ok"), "确认");
    // Neither a key nor a click on the dimmed area closes it.
    await page.keyboard.press("Escape");
    await page.mouse.click(10, 10);
    assert.equal(await hidden(page, "confirm-modal"), false);

    // A newer call takes over the dialog; the older promise is left unanswered.
    await page.evaluate(() => {
      confirmBox("标题二", "<i>说明二</i>", "清除").then((a) => window.answers.push(["second", a]));
    });
    await page.evaluate(() => toast("提示"));
    const onTop = await page.evaluate(() => {
      const r = document.getElementById("toast").getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).id;
    });
    assert.equal(onTop, "toast");
    await screenshot(page, "settings-dialog-780x640");
    assert.deepEqual(await confirmDialog(page, true), { shown: true, title: "标题二", text: "<i>说明二</i>", ok: "清除" });
    assert.equal(await hidden(page, "confirm-modal"), true);
    assert.deepEqual(await page.evaluate(() => window.answers), [["second", true]]);

    await page.evaluate(() => {
      confirmBox("标题三", "说明三").then((a) => window.answers.push(["third", a]));
    });
    assert.deepEqual(await confirmDialog(page, false), { shown: true, title: "标题三", text: "说明三", ok: "确认" });
    assert.deepEqual(await page.evaluate(() => window.answers), [["second", true], ["third", false]]);
    await context.close();
  });
});

describe("settings page: the dialog and the keyboard", () => {
  it("keeps the focus inside the open dialog and the page behind it inert", async () => {
    const { page, host, context } = await open({ clear_browsing_data: { value: null } });
    const active = () => page.evaluate(() => document.activeElement && document.activeElement.id);
    await page.click('.side-item[data-tab="cache"]');
    await page.focus("#clear-all-btn");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal(await hidden(page, "confirm-modal"), false);
    assert.equal(await active(), "modal-cancel");

    // Tab and Shift+Tab go round the dialog's two buttons; Enter there acts on them only.
    const seen = [];
    for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      seen.push(await active());
    }
    assert.deepEqual(seen, ["modal-ok", "modal-cancel", "modal-ok", "modal-cancel", "modal-ok"]);
    const behind = await page.evaluate(() => {
      const b = document.getElementById("check-site-btn");
      b.focus();
      return { inert: document.querySelector(".settings-layout").inert, focused: document.activeElement === b };
    });
    assert.deepEqual(behind, { inert: true, focused: false });
    await page.mouse.click(10, 10);
    assert.equal(await active(), "modal-ok");
    assert.deepEqual((await host.names()).filter((n) => n !== "get_autostart" && n !== "get_diagnostics" && n !== "check_update"), []);

    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal(await hidden(page, "confirm-modal"), true);
    assert.deepEqual((await host.names()).filter((n) => n === "clear_browsing_data"), ["clear_browsing_data"]);
    // Closed, the page is usable again and the focus is back on the button that opened the dialog.
    assert.equal(await page.evaluate(() => document.querySelector(".settings-layout").inert), false);
    assert.equal(await active(), "clear-all-btn");
    await context.close();
  });
});

describe("settings page: visible focus", () => {
  const rings = (page) => page.evaluate(() => ["modal-cancel", "modal-ok"].map((id) => {
    const style = getComputedStyle(document.getElementById(id));
    return [id, document.activeElement.id === id, style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1];
  }));

  it("rings the dialog's focused button after a mouse open, and the ring follows Tab", async () => {
    const { page, context } = await open();
    await page.click('.side-item[data-tab="cache"]');
    await page.click("#clear-all-btn");
    assert.deepEqual(await rings(page), [["modal-cancel", true, true], ["modal-ok", false, false]]);
    await page.keyboard.press("Tab");
    assert.deepEqual(await rings(page), [["modal-cancel", false, false], ["modal-ok", true, true]]);
    await screenshot(page, "settings-dialog-focus-780x640");
    await context.close();
  });
});

describe("settings page: general and cache tabs", () => {
  it("start-at-logon switch: reads, switches, restores on failure, locks on read failure", async () => {
    const toggle = (page) => page.evaluate(() => {
      const t = document.getElementById("autostart-toggle");
      return { checked: t.checked, disabled: t.disabled, title: t.title };
    });

    let { page, host, context } = await open({ get_autostart: { value: true }, set_autostart: { hold: true } });
    assert.deepEqual(await toggle(page), { checked: true, disabled: false, title: "" });
    await page.click(".switch .slider");
    assert.deepEqual(await toggle(page), { checked: false, disabled: true, title: "" });
    assert.deepEqual((await host.calls()).at(-1), { name: "set_autostart", args: { enabled: false } });
    await host.answer("set_autostart", { value: null });
    await settle(page);
    assert.deepEqual(await toggle(page), { checked: false, disabled: false, title: "" });
    assert.deepEqual(await toastState(page), { text: "已关闭开机自动启动", shown: true, error: false, color: "rgb(184, 240, 192)" });
    await context.close();

    // Switching on fails: the switch goes back off; the next attempt works normally.
    ({ page, host, context } = await open({ get_autostart: { value: false }, set_autostart: [{ error: "拒绝访问" }, { value: null }] }));
    await page.click(".switch .slider");
    await settle(page);
    assert.deepEqual(await toggle(page), { checked: false, disabled: false, title: "" });
    assert.deepEqual(await toastState(page), { text: "设置失败：拒绝访问", shown: true, error: true, color: "rgb(255, 193, 188)" });
    await page.click(".switch .slider");
    await settle(page);
    assert.deepEqual(await toggle(page), { checked: true, disabled: false, title: "" });
    assert.deepEqual(await toastState(page), { text: "已开启开机自动启动", shown: true, error: false, color: "rgb(184, 240, 192)" });
    assert.deepEqual((await host.calls()).filter((c) => c.name === "set_autostart").map((c) => c.args), [{ enabled: true }, { enabled: true }]);
    await context.close();

    ({ page, host, context } = await open({ get_autostart: { error: "读取注册表失败" } }));
    await settle(page);
    assert.deepEqual(await toggle(page), { checked: false, disabled: true, title: "读取自启动状态失败" });
    assert.equal((await toastState(page)).shown, false);
    const opacity = await page.evaluate(() => getComputedStyle(document.querySelector(".slider")).opacity);
    assert.equal(opacity, "0.5");
    await context.close();
  });

  it("connectivity test shows progress, then the answer's text", async () => {
    const cases = [
      [{ value: { ok: true, status: 200, http_elapsed_ms: 96, error: null } }, "连接正常（HTTP 200，96 ms）"],
      [{ value: { ok: false, status: null, http_elapsed_ms: 0, error: "连接超时：服务器响应缓慢或网络不稳定" } }, "连接失败：连接超时：服务器响应缓慢或网络不稳定"],
      [{ value: { ok: false, status: 503, http_elapsed_ms: 12, error: null } }, "连接失败：未知错误"],
      [{ error: "HTTP 客户端初始化失败: no backend" }, "检测出错：HTTP 客户端初始化失败: no backend"],
    ];
    const { page, host, context } = await open({ check_site: { hold: true } });
    assert.equal(await text(page, "conn-state"), "尚未检测");
    for (const [answer, expected] of cases) {
      await page.click("#check-site-btn");
      assert.equal(await text(page, "conn-state"), "正在检测 …");
      await host.answer("check_site", answer);
      await settle(page);
      assert.equal(await text(page, "conn-state"), expected);
    }
    await context.close();
  });

  it("clears browsing data only after confirmation and reports the outcome", async () => {
    const { page, host, context } = await open({ clear_browsing_data: [{ value: null }, { error: "内容视图不存在" }] });
    await page.click('.side-item[data-tab="cache"]');
    await page.click("#clear-all-btn");
    assert.deepEqual(await confirmDialog(page, false), {
      shown: true,
      title: "清除网页缓存与网站数据",
      text: "将清除网页缓存、Cookie、登录状态与网站本地存储。清除后可能需要重新登录网站，是否继续？",
      ok: "清除",
    });
    assert.equal((await host.names()).includes("clear_browsing_data"), false);

    await page.click("#clear-all-btn");
    await confirmDialog(page, true);
    assert.deepEqual(await toastState(page), { text: "已清除网页缓存与网站数据，建议在主窗口刷新页面", shown: true, error: false, color: "rgb(184, 240, 192)" });
    assert.equal(await text(page, "conn-state"), "数据已清除，建议重新检测连接");

    await page.click("#clear-all-btn");
    await confirmDialog(page, true);
    assert.deepEqual(await toastState(page), { text: "清除失败：内容视图不存在", shown: true, error: true, color: "rgb(255, 193, 188)" });
    assert.equal((await host.names()).filter((n) => n === "clear_browsing_data").length, 2);
    await context.close();
  });
});

describe("settings page: diagnostics", () => {
  const grid = (page) => page.$$eval("#diag-grid > *", (cells) => {
    const rows = [];
    for (let i = 0; i < cells.length; i += 2) rows.push([cells[i].className, cells[i].textContent, cells[i + 1].className, cells[i + 1].textContent]);
    return rows;
  });

  const cases = [
    {
      name: "probed and reachable",
      report: DIAG,
      rows: [
        ["客户端版本", "v0.2.0", ""],
        ["操作系统", "Debian GNU/Linux 12 (bookworm) build 6.1.0-18-amd64", ""],
        ["WebView2 运行时", "2.50.1", ""],
        ["窗口创建耗时", "38 ms", ""],
        ["启动页就绪 (页面内)", "212 ms", ""],
        ["网站预检时刻", "1480 ms", ""],
        ["网站连通性", "正常（HTTP 200，96 ms）", "ok"],
        ["最近一次错误", "无", ""],
      ],
      log: "[1767603600][+1480ms] 网站预检完成\n[1767603601][+2210ms] 设置窗口已打开",
      copied: [
        "vimbalaPlink PC 客户端诊断信息",
        "客户端版本: v0.2.0",
        "操作系统: Debian GNU/Linux 12 (bookworm) build 6.1.0-18-amd64",
        "WebView2: 2.50.1",
        "窗口创建耗时: 38 ms",
        "启动页就绪(页面内): 212 ms",
        "网站预检: 正常 HTTP 200 / 96ms",
        "最近错误: 无",
      ],
    },
    {
      name: "probed and failed",
      report: { ...DIAG, site_ok: false, site_status: null, http_elapsed_ms: 0, last_error: "连接超时：服务器响应缓慢或网络不稳定", log_tail: [] },
      rows: [
        ["客户端版本", "v0.2.0", ""],
        ["操作系统", "Debian GNU/Linux 12 (bookworm) build 6.1.0-18-amd64", ""],
        ["WebView2 运行时", "2.50.1", ""],
        ["窗口创建耗时", "38 ms", ""],
        ["启动页就绪 (页面内)", "212 ms", ""],
        ["网站预检时刻", "1480 ms", ""],
        ["网站连通性", "失败", "bad"],
        ["最近一次错误", "连接超时：服务器响应缓慢或网络不稳定", ""],
      ],
      log: "（暂无日志）",
      copied: [
        "vimbalaPlink PC 客户端诊断信息",
        "客户端版本: v0.2.0",
        "操作系统: Debian GNU/Linux 12 (bookworm) build 6.1.0-18-amd64",
        "WebView2: 2.50.1",
        "窗口创建耗时: 38 ms",
        "启动页就绪(页面内): 212 ms",
        "网站预检: 失败",
        "最近错误: 连接超时：服务器响应缓慢或网络不稳定",
      ],
    },
    {
      name: "not probed, nothing measured",
      report: { ...DIAG, window_created_ms: 0, splash_ready_ms: 0, site_checked_ms: 0, site_status: null, http_elapsed_ms: 0, site_ok: false, last_error: "", log_tail: null },
      rows: [
        ["客户端版本", "v0.2.0", ""],
        ["操作系统", "Debian GNU/Linux 12 (bookworm) build 6.1.0-18-amd64", ""],
        ["WebView2 运行时", "2.50.1", ""],
        ["窗口创建耗时", "—", ""],
        ["启动页就绪 (页面内)", "—", ""],
        ["网站预检时刻", "未执行", ""],
        ["网站连通性", "未检测", ""],
        ["最近一次错误", "无", ""],
      ],
      log: "（暂无日志）",
      copied: [
        "vimbalaPlink PC 客户端诊断信息",
        "客户端版本: v0.2.0",
        "操作系统: Debian GNU/Linux 12 (bookworm) build 6.1.0-18-amd64",
        "WebView2: 2.50.1",
        "窗口创建耗时: —",
        "启动页就绪(页面内): —",
        "网站预检: 未执行",
        "最近错误: 无",
      ],
    },
  ];

  it("fills the grid and the log at opening and copies the eight lines", async () => {
    for (const c of cases) {
      const { page, host, context } = await open({ get_diagnostics: { value: c.report } });
      assert.deepEqual(await grid(page), c.rows.map(([k, v, cls]) => ["k", k, cls ? `v ${cls}` : "v", v]), c.name);
      assert.equal(await text(page, "diag-log"), c.log, c.name);
      await page.click('.side-item[data-tab="diag"]');
      await page.click("#copy-diag-btn");
      await settle(page);
      assert.deepEqual(await host.copied(), [c.copied.join("\n")], c.name);
      assert.deepEqual(await toastState(page), { text: "诊断信息已复制到剪贴板", shown: true, error: false, color: "rgb(184, 240, 192)" });
      assert.equal((await host.names()).filter((n) => n === "get_diagnostics").length, 1, c.name);
      await context.close();
    }
  });

  it("a later run refreshes the screen while copying keeps the opening snapshot", async () => {
    const later = { ...DIAG, app_version: "0.2.1", window_created_ms: 41, log_tail: ["later"] };
    const { page, host, context } = await open({ get_diagnostics: [{ value: DIAG }, { value: later }, { error: "诊断服务不可用" }] });
    await page.click('.side-item[data-tab="diag"]');
    await page.click("#run-diag-btn");
    await settle(page);
    assert.equal((await grid(page))[3][3], "41 ms");
    assert.equal(await text(page, "diag-log"), "later");
    assert.equal(await text(page, "about-version"), "v0.2.1");
    assert.equal((await toastState(page)).text, "诊断完成");

    await page.click("#copy-diag-btn");
    await settle(page);
    assert.match((await host.copied())[0], /^vimbalaPlink PC 客户端诊断信息\n客户端版本: v0\.2\.0\n.*\n窗口创建耗时: 38 ms\n/s);

    await page.click("#run-diag-btn");
    await settle(page);
    assert.deepEqual(await toastState(page), { text: "诊断失败：诊断服务不可用", shown: true, error: true, color: "rgb(255, 193, 188)" });
    assert.equal((await grid(page))[3][3], "41 ms");
    await context.close();
  });

  it("copying fetches a report when the opening run failed, and says so when it cannot copy", async () => {
    let { page, host, context } = await open({ get_diagnostics: [{ error: "x" }, { value: DIAG }] });
    assert.equal(await text(page, "diag-log"), "点击“运行诊断”后显示");
    assert.equal((await toastState(page)).shown, false);
    await page.click('.side-item[data-tab="diag"]');
    await page.click("#copy-diag-btn");
    await settle(page);
    assert.equal((await host.copied()).length, 1);
    assert.equal((await host.names()).filter((n) => n === "get_diagnostics").length, 2);
    await context.close();

    ({ page, host, context } = await open({ get_diagnostics: { error: "x" } }));
    await page.click('.side-item[data-tab="diag"]');
    await page.click("#copy-diag-btn");
    await settle(page);
    assert.deepEqual(await host.copied(), []);
    assert.deepEqual(await toastState(page), { text: "诊断失败，无法复制", shown: true, error: true, color: "rgb(255, 193, 188)" });
    await context.close();

    ({ page, host, context } = await open({ get_diagnostics: { value: DIAG } }, { clipboard: "reject" }));
    await page.click('.side-item[data-tab="diag"]');
    await page.click("#copy-diag-btn");
    await settle(page);
    assert.deepEqual(await toastState(page), { text: "复制失败，请手动选择文本", shown: true, error: true, color: "rgb(255, 193, 188)" });
    await context.close();
  });
});

describe("settings page: updates and about", () => {
  it("checks silently at opening and loudly on the button", async () => {
    const { page, host, context } = await open({ check_update: [{ hold: true }] });
    await page.click('.side-item[data-tab="about"]');
    assert.equal(await text(page, "update-state"), "尚未检查");

    await host.answer("check_update", { value: { ...UPDATE, notes: null } });
    await settle(page);
    assert.equal(await text(page, "update-state"), "发现新版本 v0.3.0（当前 v0.2.0）");
    assert.equal(await text(page, "update-notes"), "（该版本未提供更新说明）");
    assert.equal(await text(page, "about-version"), "v0.2.0");
    assert.equal(await page.locator("#update-notes").isVisible(), true);
    assert.equal(await page.locator("#install-update-btn").isVisible(), true);

    await page.click("#check-update-btn");
    assert.equal(await text(page, "update-state"), "正在检查 …");
    await host.answer("check_update", { value: NO_UPDATE });
    await settle(page);
    assert.equal(await text(page, "update-state"), "已是最新版本（v0.2.0）");
    assert.equal(await page.locator("#update-notes").isVisible(), false);
    assert.equal(await page.locator("#install-update-btn").isVisible(), false);

    await page.click("#check-update-btn");
    await host.answer("check_update", { error: "检查更新失败: Could not fetch a valid release JSON from the remote" });
    await settle(page);
    assert.equal(await text(page, "update-state"), "检查失败：检查更新失败: Could not fetch a valid release JSON from the remote");
    assert.equal(await page.locator("#install-update-btn").isVisible(), false);
    // Without an offered update the install button does nothing.
    await page.evaluate(() => document.getElementById("install-update-btn").click());
    assert.equal(await hidden(page, "confirm-modal"), true);
    await context.close();
  });

  it("a failed check at opening shows its text and leaves the rest alone", async () => {
    const { page, context } = await open({ check_update: { error: "更新器初始化失败: Updater does not have any endpoints set." } });
    await settle(page);
    assert.equal(await text(page, "update-state"), "检查失败：更新器初始化失败: Updater does not have any endpoints set.");
    assert.equal(await text(page, "about-version"), "v0.1.1");
    await context.close();
  });

  async function startInstall(page) {
    await page.click('.side-item[data-tab="about"]');
    await page.click("#install-update-btn");
    return confirmDialog(page, true);
  }
  const progress = (page) => page.evaluate(() => [
    document.getElementById("update-state").textContent,
    document.getElementById("update-progress-bar").style.width,
  ]);

  it("installs after confirmation and follows the download to 100 %", async () => {
    const { page, host, context } = await open({ check_update: { value: UPDATE }, install_update: { hold: true } });
    await page.click('.side-item[data-tab="about"]');
    await page.click("#install-update-btn");
    assert.deepEqual(await confirmDialog(page, false), {
      shown: true,
      title: "更新到 v0.3.0",
      text: "更新过程会关闭并自动重新启动客户端；网站登录状态、Cookie 与客户端设置会保留。是否继续？",
      ok: "更新",
    });
    assert.equal((await host.names()).includes("install_update"), false);

    assert.equal((await startInstall(page)).ok, "更新");
    assert.deepEqual((await host.calls()).at(-1), { name: "install_update", args: null });
    assert.equal(await page.locator("#install-update-btn").isDisabled(), true);
    assert.equal(await page.locator("#update-progress-wrap").isVisible(), true);
    assert.equal(await text(page, "update-state"), "正在下载更新包 …");

    // Events without a usable total change nothing.
    for (const payload of [{ chunk: 65536, total: null }, { chunk: 65536, total: 0 }, { chunk: 65536 }, null]) {
      await host.emit("update-progress", payload);
    }
    assert.deepEqual(await progress(page), ["正在下载更新包 …", ""]);

    const seen = [];
    const total = 1000000;
    for (let sent = 0; sent < total; sent += 65536) {
      await host.emit("update-progress", { chunk: Math.min(65536, total - sent), total });
      seen.push(await progress(page));
    }
    const expected = [7, 13, 20, 26, 33, 39, 46, 52, 59, 66, 72, 79, 85, 92, 98, 100];
    assert.deepEqual(seen, expected.map((p) => [`正在下载更新包 ${p}%`, `${p}%`]));
    await page.clock.runFor(200);
    await screenshot(page, "settings-about-progress-780x640");

    await host.emit("update-downloaded", null);
    assert.deepEqual(await progress(page), ["下载完成，正在启动安装程序 …", "100%"]);
    await context.close();
  });

  it("a failed installation re-enables the button and a second attempt counts from 0", async () => {
    const { page, host, context } = await open({ check_update: { value: UPDATE }, install_update: { hold: true } });
    const look = () => page.evaluate(() => getComputedStyle(document.getElementById("install-update-btn")).opacity);
    assert.equal(await look(), "1");
    await startInstall(page);
    // Disabled, the button looks it.
    assert.equal(await look(), "0.45");
    for (let i = 0; i < 8; i += 1) await host.emit("update-progress", { chunk: 65536, total: 1000000 });
    await host.answer("install_update", { error: "下载更新失败: connection reset" });
    await settle(page);
    // The bar does not keep showing a download that failed.
    assert.deepEqual(await progress(page), ["更新失败：下载更新失败: connection reset", "0%"]);
    assert.equal(await page.locator("#install-update-btn").isDisabled(), false);
    assert.equal(await look(), "1");
    assert.equal(await page.locator("#update-progress-wrap").isVisible(), true);

    await page.click("#install-update-btn");
    await confirmDialog(page, true);
    assert.equal(await text(page, "update-state"), "正在下载更新包 …");
    await host.emit("update-progress", { chunk: 65536, total: 1000000 });
    assert.deepEqual(await progress(page), ["正在下载更新包 7%", "7%"]);
    assert.equal((await host.names()).filter((n) => n === "install_update").length, 2);

    // A failure after the whole download (a bad signature, say) keeps the full bar.
    await host.emit("update-downloaded", null);
    await host.answer("install_update", { error: "签名校验失败" });
    await settle(page);
    assert.deepEqual(await progress(page), ["更新失败：签名校验失败", "100%"]);
    await context.close();
  });

  it("opens the site, reports a failure to open it, and quits only after confirmation", async () => {
    const { page, host, context, pageErrors } = await open({ open_official: [{ value: null }, { error: "没有关联的浏览器" }], quit_app: { error: "退出失败" } });
    await page.click('.side-item[data-tab="about"]');
    await page.click("#open-site-btn");
    await settle(page);
    assert.equal((await toastState(page)).shown, false);
    await page.click("#open-site-btn");
    await settle(page);
    assert.deepEqual(await toastState(page), { text: "打开失败：没有关联的浏览器", shown: true, error: true, color: "rgb(255, 193, 188)" });
    await page.clock.runFor(2600);

    await page.click("#quit-app-btn");
    assert.deepEqual(await confirmDialog(page, false), { shown: true, title: "退出应用", text: "确定要完全退出 vimbalaPlink 客户端吗？", ok: "退出" });
    assert.equal((await host.names()).includes("quit_app"), false);
    await page.click("#quit-app-btn");
    await confirmDialog(page, true);
    assert.deepEqual((await host.calls()).at(-1), { name: "quit_app", args: null });
    assert.equal((await toastState(page)).shown, false);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});

describe("settings page: look", () => {
  it("breaks the diagnostics grid's values only between words at the minimum size", async () => {
    const report = {
      ...DIAG,
      os_name: "Debian GNU/Linux 12 (bookworm) with a rather long distribution name",
      last_error: "connection reset by peer while reading the response body from the update server",
    };
    const { page, context } = await open({ get_diagnostics: { value: report } }, { viewport: MIN_VIEW });
    await page.click('.side-item[data-tab="diag"]');
    await settle(page);
    const split = await page.$$eval("#diag-grid .v", (cells) => {
      const out = [];
      let wrapped = 0;
      for (const cell of cells) {
        const node = cell.firstChild;
        if (!node) continue;
        if (cell.getClientRects().length && cell.getBoundingClientRect().height > 30) wrapped += 1;
        for (const m of node.textContent.matchAll(/[A-Za-z]+/g)) {
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          if (lines.size > 1) out.push(m[0]);
        }
      }
      return { wrapped: wrapped > 0, split: out };
    });
    // The long values do wrap at this width; no word is cut.
    assert.deepEqual(split, { wrapped: true, split: [] });
    await screenshot(page, "settings-diag-words-660x540");
    await context.close();
  });

  it("fits every tab at its usual and its minimum size", async () => {
    for (const [viewport, suffix] of [[VIEW, "780x640"], [MIN_VIEW, "660x540"]]) {
      const { page, context } = await open({
        get_autostart: { value: true },
        get_diagnostics: { value: DIAG },
        check_update: { value: UPDATE },
      }, { viewport });
      for (const tab of ["general", "cache", "diag", "about"]) {
        await page.click(`.side-item[data-tab="${tab}"]`);
        await page.mouse.move(0, viewport.height - 1);
        await page.clock.runFor(500);
        const overflow = await page.evaluate((id) => {
          const panel = document.querySelector(".panel");
          const limit = panel.getBoundingClientRect().right;
          const wide = [...document.querySelectorAll(`#${id} *`)]
            .filter((el) => el.getBoundingClientRect().right > limit + 0.5 || el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX === "visible")
            .map((el) => el.id || el.className);
          return { panelScrollsSideways: panel.scrollWidth > panel.clientWidth, wide, pageScrolls: document.documentElement.scrollHeight > innerHeight };
        }, `tab-${tab}`);
        assert.deepEqual(overflow, { panelScrollsSideways: false, wide: [], pageScrolls: false }, `${tab} at ${suffix}`);
        await screenshot(page, `settings-${tab}-${suffix}`);
      }
      await context.close();
    }
  });
});
