(function () {
  "use strict";

  const PRESSED_MS = 150;
  const invoke = window.__HOST__.core.invoke;

  function send(action) {
    return action === "quit" ? invoke("quit_app") : invoke("nav_action", { action: action });
  }

  document.querySelectorAll("[data-action]").forEach(function (button) {
    button.addEventListener("click", function () {
      const action = button.dataset.action;
      button.classList.add("pressed");
      setTimeout(function () {
        button.classList.remove("pressed");
      }, PRESSED_MS);
      send(action).catch(function (e) {
        console.error("操作失败:", action, e);
      });
    });
  });
})();
