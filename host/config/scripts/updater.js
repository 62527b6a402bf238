// Page-side helpers of the updater facility, added to the bridge when it exists.
(function () {
  'use strict';
  var host = window.__HOST__;
  if (host === undefined || host === null || Object.prototype.hasOwnProperty.call(host, 'updater')) return;
  var invoke = host.core.invoke;
  function options(value) { return value === undefined || value === null ? {} : value; }
  Object.defineProperty(host, 'updater', {
    enumerable: true,
    value: Object.freeze({
      check: function (opts) { return invoke('plugin:updater|check', options(opts)); },
      download: function (opts) { return invoke('plugin:updater|download', options(opts)); },
      install: function (opts) { return invoke('plugin:updater|install', options(opts)); }
    })
  });
})();
