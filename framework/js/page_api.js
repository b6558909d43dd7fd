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
  const freeze = Object.freeze;

  // A function that calls one command with fixed arguments.
  function caller(key, args) {
    return function () {
      return invoke(key, args);
    };
  }

  // Commands that name a window or web view take its label; none means the caller's own.
  function labelArgs(label) {
    return label === undefined ? {} : { label: label };
  }

  const windowQueries = [
    ['scaleFactor', 'scale_factor'], ['innerPosition', 'inner_position'], ['outerPosition', 'outer_position'],
    ['innerSize', 'inner_size'], ['outerSize', 'outer_size'], ['isFullscreen', 'is_fullscreen'],
    ['isMinimized', 'is_minimized'], ['isMaximized', 'is_maximized'], ['isFocused', 'is_focused'],
    ['isDecorated', 'is_decorated'], ['isResizable', 'is_resizable'], ['isMaximizable', 'is_maximizable'],
    ['isMinimizable', 'is_minimizable'], ['isClosable', 'is_closable'], ['isVisible', 'is_visible'],
    ['isEnabled', 'is_enabled'], ['isAlwaysOnTop', 'is_always_on_top'], ['isAlwaysOnBottom', 'is_always_on_bottom'],
    ['isSkipTaskbar', 'is_skip_taskbar'], ['isUrgent', 'is_urgent'], ['title', 'title'],
    ['currentMonitor', 'current_monitor'], ['theme', 'theme'],
  ];

  function windowHandle(label) {
    const args = labelArgs(label);
    const handle = { label: label === undefined ? null : label };
    for (let i = 0; i < windowQueries.length; i++) {
      handle[windowQueries[i][0]] = caller('plugin:window|' + windowQueries[i][1], args);
    }
    return freeze(handle);
  }

  function webviewHandle(label) {
    const args = labelArgs(label);
    return freeze({
      label: label === undefined ? null : label,
      position: caller('plugin:webview|webview_position', args),
      size: caller('plugin:webview|webview_size', args),
      url: caller('plugin:webview|webview_url', args),
    });
  }

  function handles(key, make) {
    return function () {
      return invoke(key, {}).then(function (list) {
        const out = [];
        for (let i = 0; i < list.length; i++) out.push(make(list[i]));
        return out;
      });
    };
  }

  members.window = {
    current: function () {
      return windowHandle(undefined);
    },
    get: windowHandle,
    getAll: handles('plugin:window|get_all_windows', windowHandle),
    primaryMonitor: caller('plugin:window|primary_monitor', {}),
    availableMonitors: caller('plugin:window|available_monitors', {}),
    monitorFromPoint: function (x, y) {
      return invoke('plugin:window|monitor_from_point', { x: x, y: y });
    },
    cursorPosition: caller('plugin:window|cursor_position', {}),
  };

  members.webview = {
    current: function () {
      return webviewHandle(undefined);
    },
    get: webviewHandle,
    getAll: handles('plugin:webview|get_all_webviews', function (entry) {
      return webviewHandle(entry.label);
    }),
  };

  members.app = {
    getVersion: caller('plugin:app|version', {}),
    getName: caller('plugin:app|name', {}),
    getIdentifier: caller('plugin:app|identifier', {}),
    getRuntimeVersion: caller('plugin:app|runtime_version', {}),
    defaultWindowIcon: caller('plugin:app|default_window_icon', {}),
    getBundleType: caller('plugin:app|bundle_type', {}),
    supportsTray: caller('plugin:app|supports_tray', {}),
    getTheme: caller('plugin:app|app_theme', {}),
  };

  const directories = [
    ['homeDir', 'home'], ['configDir', 'config'], ['dataDir', 'data'], ['localDataDir', 'localData'],
    ['cacheDir', 'cache'], ['runtimeDir', 'runtime'], ['tempDir', 'temp'], ['executableDir', 'executable'],
    ['fontDir', 'font'], ['desktopDir', 'desktop'], ['documentDir', 'document'], ['downloadDir', 'download'],
    ['audioDir', 'audio'], ['pictureDir', 'picture'], ['publicDir', 'public'], ['templateDir', 'template'],
    ['videoDir', 'video'], ['appConfigDir', 'appConfig'], ['appDataDir', 'appData'],
    ['appLocalDataDir', 'appLocalData'], ['appCacheDir', 'appCache'], ['appLogDir', 'appLog'],
  ];

  function pathParts(parts) {
    const out = [];
    for (let i = 0; i < parts.length; i++) out.push(parts[i]);
    return out;
  }

  const path = {
    sep: '/',
    delimiter: ':',
    resolveDirectory: function (directory, below) {
      return invoke('plugin:path|resolve_directory', { directory: directory, path: below });
    },
    resolve: function () {
      return invoke('plugin:path|resolve', { paths: pathParts(arguments) });
    },
    join: function () {
      return invoke('plugin:path|join', { paths: pathParts(arguments) });
    },
    normalize: function (p) {
      return invoke('plugin:path|normalize', { path: p });
    },
    dirname: function (p) {
      return invoke('plugin:path|dirname', { path: p });
    },
    extname: function (p) {
      return invoke('plugin:path|extname', { path: p });
    },
    basename: function (p, ext) {
      return invoke('plugin:path|basename', { path: p, ext: ext });
    },
    isAbsolute: function (p) {
      return invoke('plugin:path|is_absolute', { path: p });
    },
  };
  for (let i = 0; i < directories.length; i++) {
    path[directories[i][0]] = caller('plugin:path|resolve_directory', { directory: directories[i][1] });
  }
  members.path = path;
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
