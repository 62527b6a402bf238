// Runs in the page before its own scripts (page.addInitScript): a scripted stand-in for the host bridge.
// `setup.script` maps a command name to a list of answers, taken in order, the last one repeating:
// {value: x} resolves, {error: "text"} rejects, {hold: true} (also the default) waits for the test.
(setup) => {
  const calls = [];
  const held = [];
  const listeners = {};
  const script = {};
  const copied = [];

  function setScript(name, answers) {
    script[name] = Array.isArray(answers) ? answers.slice() : [answers];
  }
  for (const [name, answers] of Object.entries(setup.script || {})) setScript(name, answers);

  function nextAnswer(name) {
    const queue = script[name];
    if (!queue || queue.length === 0) return { hold: true };
    return queue.length > 1 ? queue.shift() : queue[0];
  }

  function settle(entry, answer) {
    if ("error" in answer) entry.reject(answer.error);
    else entry.resolve(answer.value === undefined ? null : answer.value);
  }

  function invoke(name, args) {
    calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    return new Promise((resolve, reject) => {
      const entry = { name, resolve, reject };
      const answer = nextAnswer(name);
      if (answer.hold) held.push(entry);
      else settle(entry, answer);
    });
  }

  function listen(event, handler) {
    (listeners[event] = listeners[event] || []).push(handler);
    return Promise.resolve(() => {});
  }

  // Not bound to the bridge object: the pages call these detached.
  window.__HOST__ = { core: { invoke }, event: { listen } };

  window.__plinkTest = {
    calls,
    copied,
    setScript,
    // Settles the oldest held call of a command; false when none is waiting.
    answer(name, answer) {
      const i = held.findIndex((e) => e.name === name);
      if (i < 0) return false;
      settle(held.splice(i, 1)[0], answer);
      return true;
    },
    emit(event, payload) {
      for (const handler of listeners[event] || []) handler({ event, payload });
    },
    listenerCount(event) {
      return (listeners[event] || []).length;
    },
  };

  if (setup.clipboard) {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText(text) {
          if (setup.clipboard === "reject") return Promise.reject(new Error("denied"));
          copied.push(text);
          return Promise.resolve();
        },
      },
    });
  }

  // Tracks the page's pending one-shot timers, so a test can see that none is left behind.
  const pendingTimers = new Set();
  const setTimeoutImpl = window.setTimeout;
  const clearTimeoutImpl = window.clearTimeout;
  window.setTimeout = function (fn, ms, ...rest) {
    const id = setTimeoutImpl.call(window, (...a) => {
      pendingTimers.delete(id);
      return typeof fn === "function" ? fn(...a) : undefined;
    }, ms, ...rest);
    pendingTimers.add(id);
    return id;
  };
  window.clearTimeout = function (id) {
    pendingTimers.delete(id);
    return clearTimeoutImpl.call(window, id);
  };
  window.__plinkTest.pendingTimers = () => pendingTimers.size;

  if (typeof setup.pageClock === "number") {
    performance.now = () => setup.pageClock;
  }
}
