(function () {
  "use strict";

  const SITE_DOMAIN = "vimbala.example";
  const SITE_URL = "https://" + SITE_DOMAIN + "/";
  const AUTO_RETRY_MS = 15000;

  const invoke = window.__HOST__.core.invoke;

  const splashView = document.getElementById("splash-view");
  const errorView = document.getElementById("error-view");
  const statusText = document.getElementById("status-text");
  const errorMessage = document.getElementById("error-message");
  const retryBtn = document.getElementById("retry-btn");
  const diagBtn = document.getElementById("diag-btn");
  const quitBtn = document.getElementById("quit-btn");

  let checking = false;
  let retryTimer = null;

  function cancelRetry() {
    if (retryTimer !== null) {
      clearTimeout(retryTimer);
      retryTimer = null;
    }
  }

  function showSplash(text) {
    statusText.textContent = text;
    errorView.classList.add("hidden");
    splashView.classList.remove("hidden");
  }

  function showError(message) {
    errorMessage.textContent = message ? message : "未知错误";
    splashView.classList.add("hidden");
    errorView.classList.remove("hidden");
    // Exactly one re-probe is ever pending, so failures keep a steady 15 s rhythm.
    cancelRetry();
    retryTimer = setTimeout(function () {
      retryTimer = null;
      check();
    }, AUTO_RETRY_MS);
  }

  function failureText(r) {
    if (r && r.error) return r.error;
    const status = r ? r.status : null;
    return "HTTP " + (status === null || status === undefined ? "无响应" : status);
  }

  async function check() {
    if (checking) return;
    checking = true;
    cancelRetry();
    showSplash("正在连接 " + SITE_DOMAIN + " …");
    try {
      const r = await invoke("check_site");
      if (r && r.ok === true) {
        showSplash("连接成功，正在进入 …");
        // Replace, so going back from the site never lands on the splash again.
        window.location.replace(SITE_URL);
        return;
      }
      showError(failureText(r));
    } catch (e) {
      showError(String(e));
    } finally {
      checking = false;
    }
  }

  function ignore() {}

  document.addEventListener("DOMContentLoaded", function () {
    invoke("report_splash_shown", { ms: Math.round(performance.now()) }).catch(ignore);
  });

  retryBtn.addEventListener("click", check);
  diagBtn.addEventListener("click", function () {
    invoke("open_settings").catch(ignore);
  });
  quitBtn.addEventListener("click", function () {
    invoke("quit_app").catch(ignore);
  });

  check();
})();
