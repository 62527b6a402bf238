// The page bridge in Chromium, over a scripted fake transport.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../pages/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const printer = process.env.PLINK_BRIDGE_PRINT;
assert.ok(printer, 'PLINK_BRIDGE_PRINT names the bridge_script_print tool');
const TRANSPORT = 'window.__plinkTestTransport';
const script = (index) => execFileSync(printer, [TRANSPORT, String(index)], { encoding: 'utf8' });
const [bridge, ...companions] = [0, 1, 2, 3].map(script);

// Records every posted message; the test answers calls and pushes events through it.
const fakeTransport = `(() => {
  const posted = [];
  let deliver = null;
  window.__plinkTestTransport = {
    post(message) {
      if (message.cmd === 'throw_in_post') throw new Error('transport closed');
      posted.push(JSON.parse(JSON.stringify(message)));
    },
    onMessage(callback) { deliver = callback; },
  };
  window.__plinkTest = {
    posted,
    last() { return posted[posted.length - 1]; },
    answer(id, ok, value) { deliver({ kind: 'answer', id, ok, value }); },
    push(listener, event) { deliver({ kind: 'event', listener, event }); },
  };
})();`;

// The first line of the page's first script looks for the bridge.
const PAGE = `<!DOCTYPE html><html><head><script>
window.__firstLine = typeof window.__HOST__ + ' ' + typeof (window.__HOST__ && window.__HOST__.core.invoke);
</script></head><body></body></html>`;

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});
after(async () => { await browser?.close(); });

async function open(scripts = [fakeTransport, bridge, ...companions]) {
  const context = await browser.newContext();
  const page = await context.newPage();
  for (const s of scripts) await page.addInitScript({ content: s });
  await page.route('http://bridge.test/**', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: PAGE }));
  await page.goto('http://bridge.test/');
  return page;
}

test('a page script finds __HOST__ at its first line', async () => {
  const page = await open();
  assert.equal(await page.evaluate(() => window.__firstLine), 'object function');
  await page.context().close();
});

test('detached invoke posts the call and resolves with its own answer', async () => {
  const page = await open();
  const result = await page.evaluate(async () => {
    const invoke = window.__HOST__.core.invoke;
    const t = window.__plinkTest;
    const site = invoke('check_site');
    const nav = invoke('nav_action', { action: 'home' });
    const quit = invoke('quit_app', null);
    const [a, b, c] = t.posted;
    t.answer(b.id, true, null);           // out of order
    t.answer(a.id, true, { ok: true, status: 200 });
    t.answer(c.id, true, false);
    t.answer(a.id, true, 'a second answer is ignored');
    return { posted: [a, b, c], values: await Promise.all([site, nav, quit]) };
  });
  const [a, b, c] = result.posted;
  assert.deepEqual(a, { kind: 'invoke', id: a.id, cmd: 'check_site', args: {} });
  assert.deepEqual(b, { kind: 'invoke', id: b.id, cmd: 'nav_action', args: { action: 'home' } });
  assert.deepEqual(c.args, {});
  assert.equal(new Set([a.id, b.id, c.id]).size, 3);
  assert.deepEqual(result.values, [{ ok: true, status: 200 }, null, false]);
  await page.context().close();
});

test('a rejection is the CommandError text itself', async () => {
  const page = await open();
  const seen = await page.evaluate(async () => {
    const { invoke } = window.__HOST__.core;
    const t = window.__plinkTest;
    const call = invoke('check_update');
    t.answer(t.last().id, false, '检查更新失败: 连接超时');
    const out = [];
    for (const p of [call, invoke('throw_in_post')]) {
      try { await p; out.push('resolved'); } catch (err) { out.push([typeof err, String(err), `错误：${err}`]); }
    }
    return out;
  });
  assert.deepEqual(seen, [
    ['string', '检查更新失败: 连接超时', '错误：检查更新失败: 连接超时'],
    ['string', 'transport closed', '错误：transport closed'],
  ]);
  await page.context().close();
});

test('events reach their listener until it is removed', async () => {
  const page = await open();
  const seen = await page.evaluate(async () => {
    const listen = window.__HOST__.event.listen;
    const t = window.__plinkTest;
    const got = { progress: [], done: [] };
    const p1 = listen('update-progress', (e) => got.progress.push(e));
    const listenCall = t.last();
    t.answer(listenCall.id, true, null);
    const unlisten = await p1;
    const p2 = listen('update-downloaded', (e) => got.done.push(e));
    const doneCall = t.last();
    t.answer(doneCall.id, true, null);
    await p2;

    t.push(listenCall.args.handler, { event: 'update-progress', id: 1, payload: { chunk: 4096, total: null } });
    t.push(doneCall.args.handler, { event: 'update-downloaded', id: 2 });
    t.push(987654, { event: 'update-progress', id: 3, payload: {} });  // no such listener
    const removal = unlisten();
    const unlistenCall = t.last();
    t.answer(unlistenCall.id, true, null);
    await removal;
    t.push(listenCall.args.handler, { event: 'update-progress', id: 4, payload: { chunk: 1, total: 1 } });

    const refused = listen('update-progress', (e) => got.progress.push(e));
    const refusedCall = t.last();
    t.answer(refusedCall.id, false, 'Command plugin:event|listen not allowed by ACL');
    let error;
    try { await refused; } catch (err) { error = err; }
    t.push(refusedCall.args.handler, { event: 'update-progress', id: 5, payload: null });
    return { got, listenCall, doneCall, unlistenCall, type: typeof unlisten, error };
  });
  assert.equal(seen.type, 'function');
  assert.deepEqual(seen.listenCall.cmd, 'plugin:event|listen');
  assert.deepEqual(seen.listenCall.args, { event: 'update-progress', handler: seen.listenCall.args.handler });
  assert.notEqual(seen.listenCall.args.handler, seen.doneCall.args.handler);
  assert.deepEqual(seen.unlistenCall.cmd, 'plugin:event|unlisten');
  assert.deepEqual(seen.unlistenCall.args, { event: 'update-progress', eventId: seen.listenCall.args.handler });
  assert.deepEqual(seen.got.progress, [{ event: 'update-progress', id: 1, payload: { chunk: 4096, total: null } }]);
  assert.deepEqual(seen.got.done, [{ event: 'update-downloaded', id: 2 }]);
  assert.equal(seen.error, 'Command plugin:event|listen not allowed by ACL');
  await page.context().close();
});

test('page code can neither replace __HOST__ nor reach its internals', async () => {
  const page = await open();
  const seen = await page.evaluate(async () => {
    const original = window.__HOST__;
    const originalInvoke = original.core.invoke;
    const attempts = [];
    const tryIt = (name, fn) => { try { fn(); attempts.push([name, 'no effect']); } catch (e) { attempts.push([name, e.constructor.name]); } };
    tryIt('assign', () => { 'use strict'; window.__HOST__ = {}; });
    tryIt('delete', () => { 'use strict'; delete window.__HOST__; });
    tryIt('redefine', () => Object.defineProperty(window, '__HOST__', { value: {} }));
    tryIt('invoke', () => { 'use strict'; window.__HOST__.core.invoke = () => 'fake'; });
    tryIt('core', () => { 'use strict'; window.__HOST__.core = { invoke: () => 'fake' }; });
    tryIt('listen', () => { 'use strict'; window.__HOST__.event.listen = () => 'fake'; });
    // Built-ins replaced after start-up do not reach the bridge either.
    window.Promise = function () { throw new Error('replaced Promise'); };
    Reflect.apply = () => { throw new Error('replaced Reflect.apply'); };
    const t = window.__plinkTest;
    const call = window.__HOST__.core.invoke('get_autostart');
    t.answer(t.last().id, true, true);
    return {
      attempts,
      same: window.__HOST__ === original && window.__HOST__.core.invoke === originalInvoke,
      value: await call,
      keys: Object.keys(window.__HOST__),
      coreKeys: Object.getOwnPropertyNames(window.__HOST__.core),
      descriptor: (({ writable, configurable }) => ({ writable, configurable }))(
        Object.getOwnPropertyDescriptor(window, '__HOST__')),
    };
  });
  assert.deepEqual(seen.attempts, [
    ['assign', 'TypeError'], ['delete', 'TypeError'], ['redefine', 'TypeError'],
    ['invoke', 'TypeError'], ['core', 'TypeError'], ['listen', 'TypeError'],
  ]);
  assert.equal(seen.same, true);
  assert.equal(seen.value, true);
  assert.deepEqual(seen.keys, ['core', 'event', 'autostart', 'opener', 'updater']);
  assert.deepEqual(seen.coreKeys, ['invoke']);
  assert.deepEqual(seen.descriptor, { writable: false, configurable: false });
  await page.context().close();
});

test('companions call their facility commands through core.invoke', async () => {
  const page = await open();
  const posted = await page.evaluate(() => {
    const h = window.__HOST__;
    const calls = [
      () => h.autostart.enable(), () => h.autostart.disable(), () => h.autostart.isEnabled(),
      () => h.opener.openPath('/tmp/a.txt'), () => h.opener.openUrl('https://example.org/', 'firefox'),
      () => h.opener.revealItemInDir('/tmp/a.txt'),
      () => h.updater.check(), () => h.updater.download(), () => h.updater.install(),
    ];
    return calls.map((call) => { call(); const { cmd, args } = window.__plinkTest.last(); return [cmd, args]; });
  });
  assert.deepEqual(posted, [
    ['plugin:autostart|enable', {}], ['plugin:autostart|disable', {}], ['plugin:autostart|is_enabled', {}],
    ['plugin:opener|open_path', { path: '/tmp/a.txt' }],
    ['plugin:opener|open_url', { url: 'https://example.org/', with: 'firefox' }],
    ['plugin:opener|reveal_item_in_dir', { path: '/tmp/a.txt' }],
    ['plugin:updater|check', {}], ['plugin:updater|download', {}], ['plugin:updater|install', {}],
  ]);
  await page.context().close();
});

test('companions leave a page without the bridge untouched', async () => {
  const page = await open([...companions]);
  const state = await page.evaluate(() => ({ host: typeof window.__HOST__, first: window.__firstLine }));
  assert.deepEqual(state, { host: 'undefined', first: 'undefined undefined' });
  await page.context().close();
});
