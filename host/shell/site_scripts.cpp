/*
 * Holds three fixed page scripts as raw strings and hands out copies. The content-init script is
 * filled with the build's site domain and does nothing on other hosts. It adds shortcuts for back,
 * forward, reload, home, quit and fullscreen, the last three by navigating to `__plink__` URLs on
 * the site. It also adds an Escape handler on the page and on every iframe, which a
 * MutationObserver keeps binding as frames appear. The heal script reloads inaccessible player
 * frames in passes at 300, 1200 and 2600 ms. The flag script sets the immersive markers that the
 * Escape handler reads and clears.
 */
#include "host/shell/site_scripts.h"

#include "plink_build_config.h"

namespace plink {
namespace {

// Shortcuts, Escape in immersive mode and the frames' Escape hooks. @DOMAIN@ and @DOMAIN_RE@ are filled in.
constexpr std::string_view kContentInit = R"JS((function () {
  try {
    var HOME = "https://@DOMAIN@/";
    var FULLSCREEN = HOME + "__plink__/fullscreen";
    var ESC_URL = HOME + "__plink__/esc";
    var QUIT = HOME + "__plink__/quit";
    var host = "";
    try { host = String(location.hostname || "").toLowerCase(); } catch (e) {}
    if (!/(^|\.)@DOMAIN_RE@$/.test(host)) return;

    function go(url) { try { location.href = url; } catch (e) {} }

    document.addEventListener("keydown", function (e) {
      try {
        var k = e.key;
        if (e.altKey && k === "ArrowLeft") { e.preventDefault(); history.back(); }
        else if (e.altKey && k === "ArrowRight") { e.preventDefault(); history.forward(); }
        else if (k === "F5" || (e.ctrlKey && (k === "r" || k === "R"))) { e.preventDefault(); location.reload(); }
        else if (k === "F11") { e.preventDefault(); go(FULLSCREEN); }
        else if (e.ctrlKey && (k === "h" || k === "H")) { e.preventDefault(); go(HOME); }
        else if (e.ctrlKey && (k === "q" || k === "Q")) { e.preventDefault(); go(QUIT); }
      } catch (x) {}
    }, true);

    function plinkImmOn() {
      try {
        if (window.__plinkImmersive === true) return true;
        return window.sessionStorage.getItem("__plink_immersive") === "1";
      } catch (e) { return false; }
    }

    function plinkImmOffLocal() {
      try { window.__plinkImmersive = false; } catch (e) {}
      try { window.sessionStorage.removeItem("__plink_immersive"); } catch (e) {}
    }

    function leaveFullscreen(doc) {
      try {
        if (doc && doc.fullscreenElement) {
          var p = doc.exitFullscreen();
          if (p && p.catch) p.catch(function () {});
        }
      } catch (e) {}
    }

    function plinkEsc(e, frame) {
      try {
        var code = e.keyCode || e.which || 0;
        if (!(e.key === "Escape" || code === 27)) return;
        if (!plinkImmOn()) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        e.stopPropagation();
        leaveFullscreen(document);
        if (frame) {
          var fd = null;
          try { fd = frame.contentDocument; } catch (x) {}
          leaveFullscreen(fd);
        }
        plinkImmOffLocal();
        go(ESC_URL);
      } catch (x) {}
    }

    window.addEventListener("keydown", function (e) { plinkEsc(e, null); }, true);

    function plinkBindFrame(f) {
      try {
        var w = f.contentWindow;
        if (!w) return;
        if (!w.__plinkEscBound) {
          w.__plinkEscBound = true;
          w.addEventListener("keydown", function (e) { plinkEsc(e, f); }, true);
        }
        if (!f.__plinkLoadHooked) {
          f.__plinkLoadHooked = true;
          f.addEventListener("load", function () { plinkBindFrame(f); }, true);
        }
      } catch (e) {}
    }

    function plinkScan() {
      try {
        var frames = document.getElementsByTagName("iframe");
        for (var i = 0; i < frames.length; i++) plinkBindFrame(frames[i]);
      } catch (e) {}
    }

    function plinkHookAll() {
      try {
        plinkScan();
        var mo = new MutationObserver(function (records) {
          try {
            for (var i = 0; i < records.length; i++) {
              var added = records[i].addedNodes;
              for (var j = 0; j < added.length; j++) {
                var n = added[j];
                if (n.nodeType !== 1) continue;
                if (n.tagName === "IFRAME") { plinkBindFrame(n); continue; }
                var inner = n.getElementsByTagName("iframe");
                for (var k = 0; k < inner.length; k++) plinkBindFrame(inner[k]);
              }
            }
          } catch (x) {}
        });
        window.__plinkMo = mo;
        mo.observe(document, { childList: true, subtree: true });
      } catch (e) {}
    }

    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", function () { plinkHookAll(); }, { once: true });
      window.addEventListener("load", function () { plinkScan(); }, { once: true });
    } else {
      plinkHookAll();
    }
  } catch (e) {}
})();)JS";

// Reloads the site's player frames that an external hand-over left unreachable.
constexpr std::string_view kIframeHeal = R"JS((function () {
  try {
    function heal(f) {
      try {
        var src = f.getAttribute("data-autoheal-src");
        if (!src) src = f.getAttribute("src") || "";
        if (src.indexOf("dplayer.html") < 0) return;
        if (f.getAttribute("data-autoheal") === "1") return;
        var broken = false;
        try { broken = !f.contentDocument; } catch (x) { broken = true; }
        if (!broken) return;
        f.setAttribute("data-autoheal", "1");
        f.setAttribute("data-autoheal-src", src);
        try { f.src = "about:blank"; } catch (x) { f.removeAttribute("data-autoheal"); return; }
        setTimeout(function () {
          try {
            var done = false;
            var finish = function () {
              if (done) return;
              done = true;
              try { f.removeAttribute("data-autoheal"); } catch (x) {}
            };
            try { f.addEventListener("load", finish, { once: true }); } catch (x) {}
            try { f.src = src; } catch (x) {}
            setTimeout(finish, 5000);
          } catch (x) {}
        }, 80);
      } catch (x) {}
    }
    function pass() {
      try {
        var frames = document.getElementsByTagName("iframe");
        for (var i = 0; i < frames.length; i++) heal(frames[i]);
      } catch (x) {}
    }
    setTimeout(pass, 300);
    setTimeout(pass, 1200);
    setTimeout(pass, 2600);
  } catch (e) {}
})();)JS";

// Sets both markers that plinkImmOn in kContentInit checks: the window property for this page and
// the session-storage item, which outlives page loads within the tab's session. If storage throws,
// only the window property is set.
constexpr std::string_view kImmersiveFlag = R"JS((function () {
  try {
    window.__plinkImmersive = true;
    try { window.sessionStorage.setItem("__plink_immersive", "1"); } catch (e) {}
  } catch (e) {}
})();)JS";

// The search resumes after the inserted text, so a replacement containing `from` is not scanned
// again and cannot loop; e.g. replacing "a" with "aa" in "a" finds it at 0, gives "aa", and
// resumes at 2, where the search ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string content_init_script_for(std::string_view site_domain) {
  std::string escaped;
  for (char c : site_domain) {
    if (c == '.') escaped += '\\';
    escaped += c;
  }
  // The constant is copied so that the replacements work on a mutable string and kContentInit
  // stays intact for the next call.
  std::string script(kContentInit);
  replace_all(script, "@DOMAIN_RE@", escaped);
  replace_all(script, "@DOMAIN@", site_domain);
  return script;
}

}  // namespace

// Each call rebuilds the script from build::kSiteDomain; nothing is cached between calls.
std::string content_init_script() { return content_init_script_for(build::kSiteDomain); }
// Both fixed scripts are returned as copies with no placeholder to fill.
std::string iframe_heal_script() { return std::string(kIframeHeal); }
std::string immersive_flag_script() { return std::string(kImmersiveFlag); }

}  // namespace plink
