// Page-side helpers of the default-browser opener, added to the bridge when it exists.
(function () {
  'use strict';
  var host = window.__HOST__;
  if (host === undefined || host === null || Object.prototype.hasOwnProperty.call(host, 'opener')) return;
  var invoke = host.core.invoke;
  Object.defineProperty(host, 'opener', {
    enumerable: true,
    value: Object.freeze({
      openPath: function (path, openWith) { return invoke('plugin:opener|open_path', { path: path, with: openWith }); },
      openUrl: function (url, openWith) { return invoke('plugin:opener|open_url', { url: url, with: openWith }); },
      revealItemInDir: function (path) { return invoke('plugin:opener|reveal_item_in_dir', { path: path }); }
    })
  });
})();
