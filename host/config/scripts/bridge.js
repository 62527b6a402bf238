// The page bridge: window.__HOST__ with core.invoke and event.listen, over the backend's transport.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__HOST__')) return;

  // Everything the bridge uses is taken now, before any page script can replace it.
  var transport = (__PLINK_TRANSPORT__);
  var post = transport.post;
  var onMessage = transport.onMessage;
  var apply = Reflect.apply;
  var PromiseCtor = Promise;
  var freeze = Object.freeze;
  var create = Object.create;
  var define = Object.defineProperty;
  var toText = String;

  var pending = create(null);
  var handlers = create(null);
  var nextCall = 1;
  var nextListener = 1;

  function deliver(message) {
    if (message === null || typeof message !== 'object') return;
    if (message.kind === 'answer') {
      var call = pending[message.id];
      if (call === undefined) return;
      delete pending[message.id];
      if (message.ok) call.resolve(message.value);
      else call.reject(typeof message.value === 'string' ? message.value : toText(message.value));
    } else if (message.kind === 'event') {
      var handler = handlers[message.listener];
      if (handler !== undefined) handler(message.event);
    }
  }

  function request(cmd, args, settle) {
    return new PromiseCtor(function (resolve, reject) {
      var id = nextCall++;
      pending[id] = settle ? settle(resolve, reject) : { resolve: resolve, reject: reject };
      try {
        apply(post, transport, [{ kind: 'invoke', id: id, cmd: cmd, args: args === undefined || args === null ? {} : args }]);
      } catch (err) {
        delete pending[id];
        reject(toText(err && err.message !== undefined ? err.message : err));
      }
    });
  }

  function invoke(cmd, args) {
    return request(cmd, args, null);
  }

  function listen(event, handler) {
    var id = nextListener++;
    // Registered before the host knows of it, so that no early delivery is lost.
    handlers[id] = handler;
    function unlisten() {
      delete handlers[id];
      return request('plugin:event|unlisten', { event: event, eventId: id }, null);
    }
    return request('plugin:event|listen', { event: event, handler: id }, function (resolve, reject) {
      return {
        resolve: function () { resolve(unlisten); },
        reject: function (err) { delete handlers[id]; reject(err); }
      };
    });
  }

  apply(onMessage, transport, [deliver]);

  var host = {};
  define(host, 'core', { value: freeze({ invoke: invoke }), enumerable: true });
  define(host, 'event', { value: freeze({ listen: listen }), enumerable: true });
  define(window, '__HOST__', { value: host, enumerable: true, writable: false, configurable: false });
})();
