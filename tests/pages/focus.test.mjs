import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { startEnvironment, openPage } from "./harness.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env.close();
});

// Every page with the views it is shown in; its hidden parts (error view, other tabs, the dialog) are revealed
// so that each of its controls can take the focus.
const PAGES = [
  { file: "index.html", viewport: { width: 1080, height: 800 } },
  { file: "sidebar.html", viewport: { width: 200, height: 800 } },
  { file: "settings.html", viewport: { width: 780, height: 640 } },
];

describe("focus rings of the local pages", () => {
  it("every control shows a ring when a script gives it the focus after a click", async () => {
    for (const { file, viewport } of PAGES) {
      const { page, context } = await openPage(env, file, { viewport, clock: true });
      await page.evaluate(() => {
        document.querySelectorAll(".hidden").forEach((el) => el.classList.remove("hidden"));
        document.querySelectorAll(".tab").forEach((el) => el.classList.add("active"));
      });
      const count = await page.evaluate(() => document.querySelectorAll("button, input, select, textarea, a[href]").length);
      assert.ok(count > 0, `${file} has no controls`);
      const missing = [];
      for (let i = 0; i < count; i += 1) {
        // A click on the page first: after a mouse action, focus moved by script is the case that gets no ring.
        await page.mouse.click(1, viewport.height - 1);
        const seen = await page.evaluate((n) => {
          const el = document.querySelectorAll("button, input, select, textarea, a[href]")[n];
          el.focus();
          // The switch's checkbox is invisible: its slider shows the ring.
          const shown = el.matches(".switch input") ? el.nextElementSibling : el;
          const style = getComputedStyle(shown);
          const ring = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1 &&
            !/rgba\(.*, 0\)$/.test(style.outlineColor);
          return { name: el.id || el.dataset.action || el.dataset.tab || el.textContent.trim(), focused: document.activeElement === el, ring };
        }, i);
        if (!seen.focused || !seen.ring) missing.push(seen);
      }
      assert.deepEqual(missing, [], `${file}: controls without a visible focus ring`);
      await context.close();
    }
  });
});
