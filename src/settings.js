"use strict";

// Taken once: the bridge functions must keep working detached from their object.
const invoke = window.__HOST__.core.invoke;
const listen = window.__HOST__.event.listen;

const TOAST_MS = 2600;

let toastTimer = null;
let confirmResolver = null;
let confirmReturnFocus = null;
let lastDiag = null;
let pendingUpdate = null;
let receivedBytes = 0;
// The current attempt's download came in whole: a later failure (the signature, the installer) keeps the full bar.
let downloadComplete = false;

function $(id) {
  return document.getElementById(id);
}

function show(id, visible) {
  $(id).classList.toggle("hidden", !visible);
}

function ignore() {}

function toast(message, isError = false) {
  const el = $("toast");
  el.textContent = message;
  el.classList.toggle("error", isError === true);
  el.classList.remove("hidden");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () {
    toastTimer = null;
    el.classList.add("hidden");
  }, TOAST_MS);
}

function confirmOpen() {
  return !$("confirm-modal").classList.contains("hidden");
}

// While the dialog is open the page behind it is inert (no focus, no clicks, no keys) and focus stays
// on the dialog's two buttons.
function confirmBox(title, text, okLabel = "确认") {
  return new Promise(function (resolve) {
    confirmResolver = resolve;
    $("modal-title").textContent = title;
    $("modal-text").textContent = text;
    $("modal-ok").textContent = okLabel;
    if (!confirmOpen()) confirmReturnFocus = document.activeElement;
    document.querySelector(".settings-layout").inert = true;
    show("confirm-modal", true);
    $("modal-cancel").focus();
  });
}

function closeConfirm(answer) {
  show("confirm-modal", false);
  document.querySelector(".settings-layout").inert = false;
  const back = confirmReturnFocus;
  confirmReturnFocus = null;
  if (back && back.isConnected && typeof back.focus === "function") back.focus();
  const resolve = confirmResolver;
  confirmResolver = null;
  if (resolve) resolve(answer);
}

function keepFocusInConfirm(event) {
  if (event.key !== "Tab" || !confirmOpen()) return;
  const buttons = [$("modal-cancel"), $("modal-ok")];
  const at = buttons.indexOf(document.activeElement);
  const next = at === -1 ? 0 : (at + (event.shiftKey ? buttons.length - 1 : 1)) % buttons.length;
  event.preventDefault();
  buttons[next].focus();
}

function switchTab(item) {
  document.querySelectorAll(".side-item, .tab").forEach(function (el) {
    el.classList.remove("active");
  });
  item.classList.add("active");
  const section = $("tab-" + item.dataset.tab);
  if (section) section.classList.add("active");
}

// --- start with the system ---

async function loadAutostart() {
  const toggle = $("autostart-toggle");
  try {
    toggle.checked = (await invoke("get_autostart")) === true;
  } catch (e) {
    toggle.disabled = true;
    toggle.title = "读取自启动状态失败";
  }
}

async function onAutostartChange() {
  const toggle = $("autostart-toggle");
  const wanted = toggle.checked;
  toggle.disabled = true;
  try {
    await invoke("set_autostart", { enabled: wanted });
    toast(wanted ? "已开启开机自动启动" : "已关闭开机自动启动");
  } catch (e) {
    toggle.checked = !wanted;
    toast(`设置失败：${e}`, true);
  } finally {
    toggle.disabled = false;
  }
}

// --- connectivity and browsing data ---

async function checkConnection() {
  const state = $("conn-state");
  state.textContent = "正在检测 …";
  try {
    const r = await invoke("check_site");
    state.textContent = r.ok
      ? `连接正常（HTTP ${r.status}，${r.http_elapsed_ms} ms）`
      : `连接失败：${r.error || "未知错误"}`;
  } catch (e) {
    state.textContent = `检测出错：${e}`;
  }
}

async function clearAll() {
  const confirmed = await confirmBox(
    "清除网页缓存与网站数据",
    "将清除网页缓存、Cookie、登录状态与网站本地存储。清除后可能需要重新登录网站，是否继续？",
    "清除"
  );
  if (!confirmed) return;
  try {
    await invoke("clear_browsing_data");
    toast("已清除网页缓存与网站数据，建议在主窗口刷新页面");
    $("conn-state").textContent = "数据已清除，建议重新检测连接";
  } catch (e) {
    toast(`清除失败：${e}`, true);
  }
}

// --- diagnostics ---

function fmtMs(v) {
  return v > 0 ? `${v} ms` : "—";
}

function diagRows(d) {
  const probed = d.site_checked_ms > 0;
  let connectivity = "未检测";
  let connectivityClass = null;
  if (probed) {
    connectivity = d.site_ok ? `正常（HTTP ${d.site_status}，${d.http_elapsed_ms} ms）` : "失败";
    connectivityClass = d.site_ok ? "ok" : "bad";
  }
  return [
    ["客户端版本", `v${d.app_version}`],
    ["操作系统", `${d.os_name} build ${d.os_build}`],
    ["WebView2 运行时", `${d.webview2_version}`],
    ["窗口创建耗时", fmtMs(d.window_created_ms)],
    ["启动页就绪 (页面内)", fmtMs(d.splash_ready_ms)],
    ["网站预检时刻", probed ? fmtMs(d.site_checked_ms) : "未执行"],
    ["网站连通性", connectivity, connectivityClass],
    ["最近一次错误", d.last_error ? d.last_error : "无"],
  ];
}

function renderDiag(d) {
  const grid = $("diag-grid");
  grid.replaceChildren();
  diagRows(d).forEach(function (row) {
    const key = document.createElement("div");
    key.className = "k";
    key.textContent = row[0];
    const value = document.createElement("div");
    value.className = "v";
    if (row[2]) value.classList.add(row[2]);
    value.textContent = row[1];
    grid.append(key, value);
  });
  const tail = Array.isArray(d.log_tail) ? d.log_tail : [];
  $("diag-log").textContent = tail.length ? tail.join("\n") : "（暂无日志）";
  $("about-version").textContent = `v${d.app_version}`;
}

async function runDiag(loud) {
  try {
    const d = await invoke("get_diagnostics");
    renderDiag(d);
    if (loud) toast("诊断完成");
    return d;
  } catch (e) {
    if (loud) toast(`诊断失败：${e}`, true);
    return null;
  }
}

function diagText(d) {
  let probe = "未执行";
  if (d.site_checked_ms > 0) {
    probe = d.site_ok ? `正常 HTTP ${d.site_status} / ${d.http_elapsed_ms}ms` : "失败";
  }
  return [
    "vimbalaPlink PC 客户端诊断信息",
    `客户端版本: v${d.app_version}`,
    `操作系统: ${d.os_name} build ${d.os_build}`,
    `WebView2: ${d.webview2_version}`,
    `窗口创建耗时: ${fmtMs(d.window_created_ms)}`,
    `启动页就绪(页面内): ${fmtMs(d.splash_ready_ms)}`,
    `网站预检: ${probe}`,
    `最近错误: ${d.last_error ? d.last_error : "无"}`,
  ].join("\n");
}

async function copyDiag() {
  // The copied text stays the first snapshot; later runs only refresh the screen.
  if (lastDiag === null) lastDiag = await runDiag(false);
  if (lastDiag === null) {
    toast("诊断失败，无法复制", true);
    return;
  }
  try {
    await navigator.clipboard.writeText(diagText(lastDiag));
    toast("诊断信息已复制到剪贴板");
  } catch (e) {
    toast("复制失败，请手动选择文本", true);
  }
}

// --- updates ---

async function checkUpdate(loud) {
  const state = $("update-state");
  if (loud) state.textContent = "正在检查 …";
  try {
    const r = await invoke("check_update");
    $("about-version").textContent = `v${r.current_version}`;
    if (r.available) {
      pendingUpdate = r;
      state.textContent = `发现新版本 v${r.version}（当前 v${r.current_version}）`;
      $("update-notes").textContent = r.notes ? r.notes : "（该版本未提供更新说明）";
      show("update-notes", true);
      show("install-update-btn", true);
    } else {
      pendingUpdate = null;
      state.textContent = `已是最新版本（v${r.current_version}）`;
      show("update-notes", false);
      show("install-update-btn", false);
    }
  } catch (e) {
    state.textContent = `检查失败：${e}`;
  }
}

async function installUpdate() {
  if (!pendingUpdate) return;
  const confirmed = await confirmBox(
    `更新到 v${pendingUpdate.version}`,
    "更新过程会关闭并自动重新启动客户端；网站登录状态、Cookie 与客户端设置会保留。是否继续？",
    "更新"
  );
  if (!confirmed) return;
  const button = $("install-update-btn");
  button.disabled = true;
  show("update-progress-wrap", true);
  receivedBytes = 0;
  downloadComplete = false;
  $("update-state").textContent = "正在下载更新包 …";
  try {
    // Success ends the process when the installer starts, so only a failure comes back.
    await invoke("install_update");
  } catch (e) {
    $("update-state").textContent = `更新失败：${e}`;
    if (!downloadComplete) $("update-progress-bar").style.width = "0%";
    button.disabled = false;
  }
}

function onProgress(event) {
  const payload = (event && event.payload) || {};
  const total = payload.total;
  if (!total) return;
  receivedBytes += payload.chunk;
  const pct = Math.min(100, Math.round((receivedBytes / total) * 100));
  $("update-progress-bar").style.width = `${pct}%`;
  $("update-state").textContent = `正在下载更新包 ${pct}%`;
}

function onDownloaded() {
  downloadComplete = true;
  $("update-state").textContent = "下载完成，正在启动安装程序 …";
  $("update-progress-bar").style.width = "100%";
}

// --- about ---

function openSite() {
  invoke("open_official").catch(function (e) {
    toast(`打开失败：${e}`, true);
  });
}

async function quitApp() {
  if (await confirmBox("退出应用", "确定要完全退出 vimbalaPlink 客户端吗？", "退出")) {
    invoke("quit_app").catch(ignore);
  }
}

// --- opening ---

document.querySelectorAll(".side-item").forEach(function (item) {
  item.addEventListener("click", function () {
    switchTab(item);
  });
});
$("modal-cancel").addEventListener("click", function () {
  closeConfirm(false);
});
document.addEventListener("keydown", keepFocusInConfirm);
// A click on the dimmed area neither closes the dialog nor takes the focus away from it.
$("confirm-modal").addEventListener("mousedown", function (event) {
  if (!event.target.closest("button")) event.preventDefault();
});
$("modal-ok").addEventListener("click", function () {
  closeConfirm(true);
});
$("autostart-toggle").addEventListener("change", onAutostartChange);
$("check-site-btn").addEventListener("click", checkConnection);
$("clear-all-btn").addEventListener("click", clearAll);
$("run-diag-btn").addEventListener("click", function () {
  runDiag(true);
});
$("copy-diag-btn").addEventListener("click", copyDiag);
$("check-update-btn").addEventListener("click", function () {
  checkUpdate(true);
});
$("install-update-btn").addEventListener("click", installUpdate);
$("open-site-btn").addEventListener("click", openSite);
$("quit-app-btn").addEventListener("click", quitApp);

listen("update-progress", onProgress);
listen("update-downloaded", onDownloaded);

loadAutostart();
runDiag(false).then(function (d) {
  // A copy made before this answer has already taken its own snapshot.
  if (lastDiag === null) lastDiag = d;
});
checkUpdate(false);
