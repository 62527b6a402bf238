// The injected site scripts in Chromium, against routed pages that play the site.
import { test, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../pages/package.json"));
const { chromium } = require("playwright-core");

const tool = process.env.PLINK_SCRIPTS_TOOL || path.join(here, "../../../build/tests/shell/tools/print_site_scripts");
const S = JSON.parse(execFileSync(tool, { encoding: "utf8" }));
const SITE = `https://${S.site_domain}/`;

// Pages served by route; {} for an empty body.
const PAGES = {
  "/page.html": `<!doctype html><title>p</title><body>
    <script>
      window.__seen = [];
      window.addEventListener("keydown", e => window.__seen.push(e.key + ":" + e.defaultPrevented));
    </script><p>site</p></body>`,
  "/second.html": `<!doctype html><body><p>second</p></body>`,
  "/frames.html": `<!doctype html><body>
    <iframe id="same" src="/frame.html"></iframe>
    <iframe id="cross" src="https://other.example/frame.html"></iframe></body>`,
  "/frame.html": `<!doctype html><body><p>frame</p></body>`,
  "/frame2.html": `<!doctype html><body><p>frame two</p></body>`,
  "/player.html": `<!doctype html><body>
    <iframe id="broken" src="https://other.example/dplayer.html?v=1"></iframe>
    <iframe id="reachable" src="/dplayer.html?v=2"></iframe>
    <iframe id="other" src="https://other.example/ad.html"></iframe></body>`,
  "/dplayer.html": `<!doctype html><body>player</body>`,
  "/ad.html": `<!doctype html><body>ad</body>`,
};

let browser;
let context;
let page;
let requests; // every document or frame request, as full URLs

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.PLINK_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  context = await browser.newContext();
  requests = [];
  await context.route(/^https?:\/\/[^/]*(vimbala\.example|other\.example)(:\d+)?\//, route => {
    const url = new URL(route.request().url());
    requests.push(url.href);
    // The host cancels private URLs; a 204 leaves the page where it was, as the cancel does.
    if (url.pathname.startsWith("/__plink__/")) return route.fulfill({ status: 204 });
    const body = PAGES[url.pathname];
    if (body === undefined && url.pathname !== "/") return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ status: 200, contentType: "text/html", body: body ?? "<!doctype html><p>home</p>" });
  });
  // The host registers it for the main frame only.
  await context.addInitScript({ content: `if (window === window.top) ${S.content_init}` });
  page = await context.newPage();
});

afterEach(async () => {
  await context?.close();
});

const privateHits = which => requests.filter(u => u === SITE + "__plink__/" + which).length;

// Polls a page condition with Node's own timers, so that an installed page clock does not stop it.
async function until(fn, arg) {
  for (let i = 0; i < 500; i++) {
    if (await fn(arg)) return;
    await new Promise(r => setTimeout(r, 10));
  }
  assert.fail("condition never held");
}

// A page clock that moves only when the test runs it.
async function pausedClock() {
  await page.clock.install({ time: new Date("2030-01-01T00:00:00Z") });
}
async function pauseNow() {
  await page.clock.pauseAt(new Date("2030-01-01T01:00:00Z"));
}

async function keydown(target, init) {
  // Synthetic events reach the same listeners; the browser adds none of its own handling.
  return target.evaluate(i => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...i });
    (document.activeElement || document.body).dispatchEvent(e);
    return e.defaultPrevented;
  }, init);
}

test("adds no listener outside the site's hosts", async () => {
  for (const url of ["https://other.example/page.html", "https://evilvimbala.example/page.html",
    `https://${S.site_domain}.other.example/page.html`]) {
    await page.goto(url);
    for (const init of [{ key: "F5" }, { key: "F11" }, { key: "q", ctrlKey: true }, { key: "ArrowLeft", altKey: true }]) {
      assert.equal(await keydown(page, init), false, url + " " + JSON.stringify(init));
    }
    assert.equal(await page.evaluate(() => "__plinkMo" in window), false);
  }
  assert.equal(requests.filter(u => u.includes("__plink__")).length, 0);
});

test("shortcuts prevent the default and act on the page", async () => {
  await page.goto(SITE + "page.html");
  assert.equal(await page.evaluate(() => typeof window.__plinkMo), "object");
  const table = [
    [{ key: "F11" }, "fullscreen"],
    [{ key: "F11", shiftKey: true }, "fullscreen"],
    [{ key: "q", ctrlKey: true }, "quit"],
    [{ key: "Q", ctrlKey: true, shiftKey: true }, "quit"],
  ];
  for (const [init, which] of table) {
    const before = privateHits(which);
    const [, prevented] = await Promise.all([
      page.waitForEvent("requestfinished", r => r.url() === SITE + "__plink__/" + which),
      keydown(page, init)]);
    assert.equal(prevented, true, JSON.stringify(init));
    assert.equal(privateHits(which), before + 1);
  }
  assert.equal(page.url(), SITE + "page.html");

  for (const init of [{ key: "F5" }, { key: "F5", shiftKey: true }, { key: "r", ctrlKey: true },
    { key: "R", ctrlKey: true, shiftKey: true }]) {
    const loads = requests.length;
    await Promise.all([page.waitForEvent("load"), keydown(page, init)]);
    assert.equal(requests.length, loads + 1, JSON.stringify(init));
    assert.equal(requests.at(-1), SITE + "page.html");
  }

  await Promise.all([page.waitForEvent("load"), keydown(page, { key: "h", ctrlKey: true })]);
  assert.equal(page.url(), SITE);

  // Keys that are not shortcuts keep their default.
  for (const init of [{ key: "h" }, { key: "r" }, { key: "F10" }, { key: "ArrowLeft" }, { key: "Escape" }]) {
    assert.equal(await keydown(page, init), false, JSON.stringify(init));
  }
});

test("Alt+arrows step through history, and are prevented even with none left", async () => {
  // A window opened with its address has no entry before it.
  await page.goto(SITE + "second.html");
  const [popup] = await Promise.all([context.waitForEvent("page"),
    page.evaluate(url => { window.open(url); }, SITE + "page.html")]);
  await popup.waitForLoadState("load");
  assert.equal(await popup.evaluate(() => history.length), 1);
  // Playwright misses init scripts in the first document of a popup; run it by hand there.
  if (await popup.evaluate(() => !window.__plinkMo)) await popup.evaluate(S.content_init);
  assert.equal(await keydown(popup, { key: "ArrowLeft", altKey: true }), true);
  assert.equal(await keydown(popup, { key: "ArrowRight", altKey: true }), true);
  assert.equal(popup.url(), SITE + "page.html");

  await popup.goto(SITE + "second.html");
  await Promise.all([popup.waitForURL(SITE + "page.html"),
    keydown(popup, { key: "ArrowLeft", altKey: true, ctrlKey: true })]);
  await Promise.all([popup.waitForURL(SITE + "second.html"), keydown(popup, { key: "ArrowRight", altKey: true })]);
});

test("Escape leaves immersive mode once and only in immersive mode", async () => {
  await page.goto(SITE + "page.html");
  await page.keyboard.press("Escape");
  assert.deepEqual(await page.evaluate(() => window.__seen), ["Escape:false"]);
  assert.equal(privateHits("esc"), 0);

  await page.evaluate(S.immersive_flag);
  assert.deepEqual(await page.evaluate(() => [window.__plinkImmersive, sessionStorage.getItem("__plink_immersive")]),
    [true, "1"]);
  await page.keyboard.press("Escape");
  await until(async () => privateHits("esc") === 1);
  // Swallowed before the page's own listener, marks cleared at once.
  assert.deepEqual(await page.evaluate(() => window.__seen), ["Escape:false"]);
  assert.deepEqual(await page.evaluate(() => [window.__plinkImmersive, sessionStorage.getItem("__plink_immersive")]),
    [false, null]);

  await page.keyboard.press("Escape");
  assert.deepEqual(await page.evaluate(() => window.__seen), ["Escape:false", "Escape:false"]);
  assert.equal(privateHits("esc"), 1);
});

test("the session mark alone counts as immersive, and keyCode 27 is Escape", async () => {
  await page.goto(SITE + "page.html");
  await page.evaluate(() => sessionStorage.setItem("__plink_immersive", "1"));
  assert.equal(await keydown(page, { key: "Esc", keyCode: 27 }), true);
  await until(async () => privateHits("esc") === 1);
  assert.equal(await page.evaluate(() => sessionStorage.getItem("__plink_immersive")), null);
});

test("Escape in immersive mode leaves document full screen", async () => {
  await page.goto(SITE + "page.html");
  await page.evaluate(() => document.documentElement.requestFullscreen());
  assert.equal(await page.evaluate(() => !!document.fullscreenElement), true);
  await page.evaluate(S.immersive_flag);
  assert.equal(await keydown(page, { key: "Escape" }), true);
  await until(async () => page.evaluate(() => !document.fullscreenElement));
  await until(async () => privateHits("esc") === 1);
});

test("frames of the same origin are hooked, also later ones; other origins are not", async () => {
  await page.goto(SITE + "frames.html");
  await until(async () => page.frames().length === 3);
  const same = page.frames().find(f => f.url() === SITE + "frame.html");
  const cross = page.frames().find(f => f.url().startsWith("https://other.example/"));
  await page.evaluate(S.immersive_flag);

  assert.equal(await keydown(cross, { key: "Escape" }), false);
  assert.equal(privateHits("esc"), 0);

  assert.equal(await keydown(same, { key: "Escape" }), true);
  await until(async () => privateHits("esc") === 1);
  assert.equal(await page.evaluate(() => window.__plinkImmersive), false);

  // Frames added later, directly and inside a subtree.
  await page.evaluate(() => {
    const direct = document.createElement("iframe");
    direct.id = "late";
    direct.src = "/frame2.html";
    document.body.appendChild(direct);
    const box = document.createElement("div");
    box.innerHTML = '<section><iframe id="nested" src="/frame2.html"></iframe></section>';
    document.body.appendChild(box);
  });
  await until(async () => page.frames().filter(f => f.url() === SITE + "frame2.html").length === 2);
  let n = 1;
  for (const frame of page.frames().filter(f => f.url() === SITE + "frame2.html")) {
    await page.evaluate(S.immersive_flag);
    assert.equal(await keydown(frame, { key: "Escape" }), true);
    await until(async () => privateHits("esc") === n + 1);
    n++;
  }

  // A frame that loads a new document is hooked again on its load.
  await page.evaluate(() => { document.getElementById("same").src = "/frame2.html?again"; });
  await until(async () => page.frames().some(f => f.url() === SITE + "frame2.html?again"));
  const renewed = page.frames().find(f => f.url() === SITE + "frame2.html?again");
  await renewed.waitForLoadState("load");
  await page.evaluate(S.immersive_flag);
  assert.equal(await keydown(renewed, { key: "Escape" }), true);
  await until(async () => privateHits("esc") === n + 1);
});

test("Escape in a frame also leaves the frame's full screen", async () => {
  await page.goto(SITE + "frames.html");
  const same = page.frames().find(f => f.url() === SITE + "frame.html");
  await same.evaluate(() => document.body.requestFullscreen());
  assert.equal(await same.evaluate(() => !!document.fullscreenElement), true);
  await page.evaluate(S.immersive_flag);
  assert.equal(await keydown(same, { key: "Escape" }), true);
  await until(async () => same.evaluate(() => !document.fullscreenElement));
});

test("the heal passes reload broken player frames at 300, 1200 and 2600 ms", async () => {
  await pausedClock();
  await page.goto(SITE + "player.html");
  await until(async () => page.frames().length === 4);
  await pauseNow();
  const hits = part => requests.filter(u => u.includes(part)).length;
  assert.equal(hits("dplayer.html?v=1"), 1);
  const state = () => page.evaluate(() => {
    const f = document.getElementById("broken");
    return { src: f.getAttribute("src"), mark: f.getAttribute("data-autoheal"), saved: f.getAttribute("data-autoheal-src") };
  });
  const blankLoaded = () => page.evaluate(() => {
    const d = document.getElementById("broken").contentDocument;
    return !!d && d.URL === "about:blank" && d.readyState === "complete";
  });

  let now = 0;
  const runTo = async t => { await page.clock.runFor(t - now); now = t; };
  await page.evaluate(S.iframe_heal);
  await runTo(299);
  assert.equal((await state()).mark, null);
  for (const [at, reloads] of [[300, 2], [1200, 3], [2600, 4]]) {
    await runTo(at);
    const s = await state();
    assert.deepEqual(s, { src: "about:blank", mark: "1", saved: "https://other.example/dplayer.html?v=1" }, `pass at ${at}`);
    await until(blankLoaded);
    await runTo(at + 80);
    await until(async () => hits("dplayer.html?v=1") === reloads);
    await until(async () => (await state()).mark === null);
    assert.equal((await state()).src, "https://other.example/dplayer.html?v=1");
  }
  await page.clock.runFor(10000);
  assert.equal(hits("dplayer.html?v=1"), 4);
  // The reachable player and the frame that is no player were left alone.
  assert.equal(hits("dplayer.html?v=2"), 1);
  assert.equal(hits("ad.html"), 1);
});

test("the heal pass finds players by their saved address and skips frames under repair", async () => {
  await pausedClock();
  await page.goto(SITE + "player.html");
  await until(async () => page.frames().length === 4);
  await pauseNow();
  await page.evaluate(() => {
    const f = document.getElementById("other");
    f.setAttribute("data-autoheal-src", "https://other.example/dplayer.html?v=3");
    const g = document.getElementById("broken");
    g.setAttribute("data-autoheal", "1");
  });
  await page.evaluate(S.iframe_heal);
  await page.clock.runFor(300);
  const attrs = await page.evaluate(() => ["other", "broken"].map(id => {
    const f = document.getElementById(id);
    return [f.getAttribute("src"), f.getAttribute("data-autoheal")];
  }));
  assert.deepEqual(attrs, [["about:blank", "1"], ["https://other.example/dplayer.html?v=1", "1"]]);
  await until(async () => page.evaluate(() => {
    const d = document.getElementById("other").contentDocument;
    return !!d && d.readyState === "complete";
  }));
  await page.clock.runFor(80);
  await until(async () => requests.includes("https://other.example/dplayer.html?v=3"));
});

test("the hint pill fades in, out and goes; a second switch replaces it", async () => {
  await pausedClock();
  await page.goto(SITE + "page.html");
  await pauseNow();
  await page.evaluate(S.immersive_on);
  const pill = () => page.evaluate(() => {
    const all = document.querySelectorAll("#__plinkFsHint__");
    const p = all[0];
    return p ? { count: all.length, parent: p.parentNode === document.documentElement, text: p.textContent,
      tag: p.tagName, opacity: p.style.opacity, style: p.getAttribute("style") } : null;
  });
  const first = await pill();
  assert.equal(first.count, 1);
  assert.equal(first.parent, true);
  assert.equal(first.tag, "DIV");
  assert.equal(first.text, "按 ESC 退出全屏");
  assert.equal(first.opacity, "0");
  for (const part of ["position:fixed", "top:20px", "left:50%", "transform:translateX(-50%)", "z-index:2147483647",
    "padding:10px 24px", "border-radius:999px", "background:rgba(30,30,36,0.52)",
    "border:1px solid rgba(255,255,255,0.18)", "backdrop-filter:blur(20px) saturate(170%)",
    "-webkit-backdrop-filter:blur(20px) saturate(170%)", "box-shadow:0 10px 34px rgba(0,0,0,0.38)", "color:#ffffff",
    "font-size:14px", "letter-spacing:0.05em",
    'font-family:-apple-system,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif',
    "transition:opacity 0.45s ease", "pointer-events:none", "white-space:nowrap"]) {
    assert.ok(first.style.includes(part), part);
  }
  assert.deepEqual(await page.evaluate(() => [window.__plinkImmersive, sessionStorage.getItem("__plink_immersive")]),
    [true, "1"]);

  await page.clock.runFor(100);
  assert.equal((await pill()).opacity, "1");
  await page.clock.runFor(4300);
  assert.equal((await pill()).opacity, "1");
  await page.clock.runFor(100);
  assert.equal((await pill()).opacity, "0");
  await page.clock.runFor(499);
  assert.notEqual(await pill(), null);
  await page.clock.runFor(1);
  assert.equal(await pill(), null);

  // Two switches in a row leave one pill; switching off removes it at once and clears the marks.
  await page.evaluate(S.immersive_on);
  await page.clock.runFor(1000);
  await page.evaluate(S.immersive_on);
  assert.equal((await pill()).count, 1);
  await page.clock.runFor(3600);
  assert.notEqual(await pill(), null, "the first pill's timers must not remove the second");
  await page.evaluate(S.immersive_off);
  assert.equal(await pill(), null);
  assert.deepEqual(await page.evaluate(() => [window.__plinkImmersive, sessionStorage.getItem("__plink_immersive")]),
    [false, null]);
});

test("the immersive flag survives a reload through the session mark only", async () => {
  await page.goto(SITE + "page.html");
  await page.evaluate(S.immersive_flag);
  assert.equal(await page.evaluate(() => document.getElementById("__plinkFsHint__")), null);
  await page.reload();
  assert.deepEqual(await page.evaluate(() => [window.__plinkImmersive, sessionStorage.getItem("__plink_immersive")]),
    [undefined, "1"]);
  // Escape still leaves immersive mode from the session mark.
  await page.keyboard.press("Escape");
  await until(async () => privateHits("esc") === 1);
});

test("every script is one expression that swallows its own failures", async () => {
  await page.goto(SITE + "page.html");
  // Storage that throws, and no requestAnimationFrame.
  await page.evaluate(() => {
    Object.defineProperty(window, "sessionStorage", { get() { throw new Error("denied"); } });
    window.requestAnimationFrame = () => { throw new Error("no frames"); };
  });
  const errors = [];
  page.on("pageerror", e => errors.push(e.message));
  for (const name of ["content_init", "iframe_heal", "immersive_flag", "immersive_on", "immersive_off"]) {
    assert.match(S[name], /^\(function \(\) \{[\s\S]*\}\)\(\);$/, name);
    await page.evaluate(S[name]);
  }
  assert.equal(await page.evaluate(() => window.__plinkImmersive), false);
  await page.evaluate(S.immersive_on);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#__plinkFsHint__").length), 1);
  assert.deepEqual(errors, []);
});
