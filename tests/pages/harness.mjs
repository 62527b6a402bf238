// Shared set-up of the page tests: the bundle server, the browser, and pages with the fake host.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { readFile, mkdir } from "node:fs/promises";
import { createInterface } from "node:readline";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const srcDir = path.resolve(here, "../../src");
const fakeHost = await readFile(path.join(here, "fake_host.js"), "utf8");

export const SITE_URL = "https://vimbala.example/";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

// Fallback while the real request handler is not built: serves src/ as it stands.
function serveSrc() {
  const server = createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
    try {
      if (name.includes("..")) throw new Error("outside");
      const body = await readFile(path.join(srcDir, name));
      res.writeHead(200, { "Content-Type": TYPES[path.extname(name)] || "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ base: `http://127.0.0.1:${server.address().port}/`, stop: () => server.close() });
    });
  });
}

// The real local-origin handler: prints its base URL first, serves until killed.
function serveBundle(binary) {
  const child = spawn(binary, [], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`bundle_serve exited with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      child.stdout.resume();
      resolve({ base: line.trim(), stop: () => child.kill() });
    });
  });
}

export async function startEnvironment() {
  const server = process.env.PLINK_BUNDLE_SERVE ? await serveBundle(process.env.PLINK_BUNDLE_SERVE) : await serveSrc();
  const browser = await chromium.launch({
    executablePath: process.env.PLINK_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-quic"],
  });
  return {
    base: server.base,
    browser,
    async close() {
      await browser.close();
      server.stop();
    },
  };
}

// The controlled clock's wall time when installed, and the instant it is paused at.
export const CLOCK_START = new Date("2026-01-05T09:00:00Z");
export const CLOCK_PAUSED_AT = new Date(CLOCK_START.getTime() + 1000);

// Opens one local page in a fresh context (fresh storage) with the fake host in place.
// options: viewport, script (command answers), clock (install the controlled clock), clipboard, pageClock,
// clockSetupDelay (ms of real time between installing and pausing the clock, as a loaded machine may take).
export async function openPage(env, file, options = {}) {
  const context = await env.browser.newContext({
    viewport: options.viewport || { width: 1080, height: 800 },
    deviceScaleFactor: 1,
    locale: "zh-CN",
  });
  if (options.clock) {
    // Paused: timers fire only when the test moves the clock. Both steps are given to the context before it
    // has a page: each document then replays them and starts at exactly the pause instant. Given to a page
    // that exists, the clock would run between the two steps, and on a loaded machine it could pass the
    // pause instant ("Cannot fast-forward to the past").
    await context.clock.install({ time: CLOCK_START });
    if (options.clockSetupDelay) await new Promise((resolve) => setTimeout(resolve, options.clockSetupDelay));
    await context.clock.pauseAt(CLOCK_PAUSED_AT);
  }
  const page = await context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  page.on("console", (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on("pageerror", (err) => pageErrors.push(String(err)));
  await page.addInitScript(`(${fakeHost})(${JSON.stringify({
    script: options.script || {},
    clipboard: options.clipboard || null,
    pageClock: options.pageClock,
  })});`);
  await page.goto(env.base + file);
  return { page, context, consoleLines, pageErrors, host: hostControl(page) };
}

function hostControl(page) {
  return {
    calls: () => page.evaluate(() => window.__plinkTest.calls.slice()),
    names: () => page.evaluate(() => window.__plinkTest.calls.map((c) => c.name)),
    copied: () => page.evaluate(() => window.__plinkTest.copied.slice()),
    answer: (name, answer) => page.evaluate(([n, a]) => window.__plinkTest.answer(n, a), [name, answer]),
    script: (name, answers) => page.evaluate(([n, a]) => window.__plinkTest.setScript(n, a), [name, answers]),
    pendingTimers: () => page.evaluate(() => window.__plinkTest.pendingTimers()),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__plinkTest.emit(e, p), [event, payload]),
  };
}

// Lets the page's pending promise callbacks run; uses no timer, so the controlled clock stays put.
export async function settle(page) {
  await page.evaluate(async () => {
    for (let i = 0; i < 20; i += 1) await null;
  });
}

export async function screenshot(page, name) {
  const dir = process.env.PLINK_SCREENSHOT_DIR;
  if (!dir) return;
  await mkdir(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`), animations: "disabled" });
}
