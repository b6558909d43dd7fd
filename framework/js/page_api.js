// The framework's page-side interface, injected into every frame at document
// start. It defines window.__FW__ (what application pages use) and
// window.__FW_INTERNALS__ (what the framework itself needs: the raw invoke and
// the event dispatcher that native code calls). Injecting it twice into the
// same document changes nothing.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__FW_INTERNALS__')) return;

  // Keep our own references: a page script that later replaces fetch or JSON
  // must not be able to reroute or break the bridge.
  const fetchNative = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const PromiseNative = Promise;
  const MapNative = Map;

  function errorText(e) {
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function readAnswer(response) {
    return response.text().then(function (text) {
      let value = null;
      if (text.length > 0) {
        try {
          value = parse(text);
        } catch (_) {
          value = text;
        }
      }
      if (response.status === 200) return value;
      throw value;
    });
  }

  function invoke(command, args) {
    return new PromiseNative(function (resolve, reject) {
      let body;
      try {
        body = stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject(errorText(e));
        return;
      }
      fetchNative('ipc://localhost/' + encode(String(command)), {
        method: 'POST',
        body: body,
        headers: { 'Content-Type': 'application/json' },
      })
        .then(readAnswer, function (e) {
          throw errorText(e);
        })
        .then(resolve, reject);
    });
  }

  // Event listeners of this frame: name -> (id -> handler).
  const listeners = new MapNative();
  let nextId = 1;

  function removeListener(event, id) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    handlers.delete(id);
    if (handlers.size === 0) listeners.delete(event);
  }

  function unlisten(event, id) {
    removeListener(event, id);
    return invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseNative.reject('handler must be a function');
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new MapNative());
    listeners.get(event).set(id, handler);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(
      function () {
        return function () {
          return unlisten(event, id);
        };
      },
      function (error) {
        removeListener(event, id);
        throw error;
      }
    );
  }

  // Called by native code for every event that reaches this page.
  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error('event handler failed:', e);
      }
    }
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload }).then(function () {});
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload }).then(function () {});
  }

  function define(name, value) {
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  }

  // The framework's command areas; each member is frozen when __FW__ is defined.
  const members = {
    core: { invoke: invoke },
    event: { listen: listen, unlisten: unlisten, emit: emit, emit_to: emitTo },
  };

  // ---- begin: window, webview, app, path
  // ---- end: window, webview, app, path

  // ---- begin: image, menu, tray
  // ---- end: image, menu, tray

  define('__FW_INTERNALS__', { invoke: invoke, dispatch: dispatch });
  if (!Object.prototype.hasOwnProperty.call(window, '__FW__')) {
    const api = {};
    for (const name of Object.keys(members)) api[name] = Object.freeze(members[name]);
    define('__FW__', api);
  }
})();
