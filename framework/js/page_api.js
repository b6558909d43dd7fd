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
  const create = Object.create;
  const StringNative = String;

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

  // Event listeners of this frame: name -> (id -> handler). Objects without a
  // prototype, read by plain property access and for-in: nothing a page puts
  // on Map.prototype or Object.prototype is ever called on the way from native
  // code to a handler, so a page cannot reroute payloads to itself.
  const listeners = create(null);
  let nextId = 1;
  const FRAME_REFUSAL = 'plugin:event|listen refused: events reach a window\'s top frame only';

  function isEmpty(object) {
    for (const _ in object) return false;
    return true;
  }

  function removeListener(event, id) {
    const handlers = listeners[event];
    if (!handlers) return;
    delete handlers[id];
    if (isEmpty(handlers)) delete listeners[event];
  }

  function unlisten(event, id) {
    removeListener(event, id);
    return invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseNative.reject('handler must be a function');
    // Native code runs events in top frames only: a frame inside the page
    // would wait for nothing.
    if (window.top !== window) return PromiseNative.reject(FRAME_REFUSAL);
    const id = nextId++;
    const key = StringNative(event);
    if (!listeners[key]) listeners[key] = create(null);
    listeners[key][id] = handler;
    return invoke('plugin:event|listen', { event: event, handler: id }).then(
      function () {
        return function () {
          return unlisten(key, id);
        };
      },
      function (error) {
        removeListener(key, id);
        throw error;
      }
    );
  }

  // Called by native code for every event that reaches this page. Handlers
  // added while it runs wait for the next event.
  function dispatch(event, payload) {
    const handlers = listeners[event];
    if (!handlers) return;
    const now = create(null);
    for (const id in handlers) now[id] = handlers[id];
    for (const id in now) {
      const handler = now[id];
      try {
        handler({ event: event, id: +id, payload: payload });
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

  define('__FW_INTERNALS__', { invoke: invoke, dispatch: dispatch });
  if (!Object.prototype.hasOwnProperty.call(window, '__FW__')) {
    define('__FW__', {
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, unlisten: unlisten, emit: emit, emit_to: emitTo }),
    });
  }
})();
