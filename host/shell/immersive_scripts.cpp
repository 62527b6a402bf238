/*
 * Keeps two page scripts as raw-string constants and returns a copy of either one. The on script
 * sets the immersive marks (a window flag and a session-storage key) and shows a hint pill. The
 * off script clears the marks and removes the pill. Each risky step sits in its own try/catch, so
 * a page that blocks storage or DOM access still runs the other steps.
 */
#include "host/shell/immersive_scripts.h"

#include <string_view>

namespace plink {
namespace {

// Pills left by earlier runs are removed first, so repeated toggles never stack them. The pill
// fades in on the next animation frame, fades out after 4500 ms, and is detached 500 ms after
// that.
constexpr std::string_view kImmersiveOn = R"JS((function () {
  try {
    window.__plinkImmersive = true;
    try { window.sessionStorage.setItem("__plink_immersive", "1"); } catch (e) {}
    for (var old = document.getElementById("__plinkFsHint__"); old; old = document.getElementById("__plinkFsHint__")) {
      old.parentNode.removeChild(old);
    }
    var pill = document.createElement("div");
    pill.id = "__plinkFsHint__";
    pill.textContent = "按 ESC 退出全屏";
    pill.setAttribute("style", [
      "position:fixed", "top:20px", "left:50%", "transform:translateX(-50%)", "z-index:2147483647",
      "padding:10px 24px", "border-radius:999px", "background:rgba(30,30,36,0.52)",
      "border:1px solid rgba(255,255,255,0.18)", "backdrop-filter:blur(20px) saturate(170%)",
      "-webkit-backdrop-filter:blur(20px) saturate(170%)", "box-shadow:0 10px 34px rgba(0,0,0,0.38)",
      "color:#ffffff", "font-size:14px", "letter-spacing:0.05em",
      'font-family:-apple-system,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif',
      "opacity:0", "transition:opacity 0.45s ease", "pointer-events:none", "white-space:nowrap"
    ].join(";"));
    document.documentElement.appendChild(pill);
    requestAnimationFrame(function () {
      try { pill.style.opacity = "1"; } catch (e) {}
    });
    setTimeout(function () {
      try { pill.style.opacity = "0"; } catch (e) {}
      setTimeout(function () {
        try { if (pill.isConnected) pill.parentNode.removeChild(pill); } catch (e) {}
      }, 500);
    }, 4500);
  } catch (e) {}
})();)JS";

// If this runs during a fade, the old pill's pending timer finds it detached (isConnected is
// false) and does nothing.
constexpr std::string_view kImmersiveOff = R"JS((function () {
  try { window.__plinkImmersive = false; } catch (e) {}
  try { window.sessionStorage.removeItem("__plink_immersive"); } catch (e) {}
  try {
    var pill = document.getElementById("__plinkFsHint__");
    if (pill) pill.parentNode.removeChild(pill);
  } catch (e) {}
})();)JS";

}  // namespace

std::string immersive_on_script() { return std::string(kImmersiveOn); }
std::string immersive_off_script() { return std::string(kImmersiveOff); }

}  // namespace plink
