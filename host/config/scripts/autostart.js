// Page-side helpers of the start-at-logon facility, added to the bridge when it exists.
(function () {
  'use strict';
  var host = window.__HOST__;
  if (host === undefined || host === null || Object.prototype.hasOwnProperty.call(host, 'autostart')) return;
  var invoke = host.core.invoke;
  Object.defineProperty(host, 'autostart', {
    enumerable: true,
    value: Object.freeze({
      enable: function () { return invoke('plugin:autostart|enable', {}); },
      disable: function () { return invoke('plugin:autostart|disable', {}); },
      isEnabled: function () { return invoke('plugin:autostart|is_enabled', {}); }
    })
  });
})();
