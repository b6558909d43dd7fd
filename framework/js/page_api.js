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
  // Block scoped: the names below stay out of the other areas' way.
  {
    // Images, menus and tray icons live in the web view's resource table on the
    // native side; the page holds them as frozen objects around their ids.
    const ArrayFrom = Array.from;
    const Uint8ArrayNative = Uint8Array;
    const toTag = Object.prototype.toString;
    const MENU_EVENT = 'fw:menu';

    function ridOf(value) {
      return value !== null && typeof value === 'object' ? value.rid : value;
    }

    function bytesOf(data) {
      // By tag, not instanceof: a buffer from another frame is a buffer too.
      const buffer = toTag.call(data) === '[object ArrayBuffer]';
      return ArrayFrom(buffer ? new Uint8ArrayNative(data) : data);
    }

    function close(rid) {
      return invoke('plugin:resources|close', { rid: rid });
    }

    function imageObject(rid) {
      return freeze({
        rid: rid,
        rgba: function () {
          return invoke('plugin:image|rgba', { rid: rid }).then(function (bytes) {
            return new Uint8ArrayNative(bytes);
          });
        },
        size: function () {
          return invoke('plugin:image|size', { rid: rid });
        },
        close: function () {
          return close(rid);
        },
      });
    }

    members.image = {
      new: function (rgba, width, height) {
        return invoke('plugin:image|new', { rgba: bytesOf(rgba), width: width, height: height }).then(imageObject);
      },
      fromBytes: function (bytes) {
        return invoke('plugin:image|from_bytes', { bytes: bytesOf(bytes) }).then(imageObject);
      },
      fromPath: function (path) {
        return invoke('plugin:image|from_path', { path: path }).then(imageObject);
      },
    };

    // Item id -> the action the page gave it; one event listener serves them all.
    // No prototype, so nothing a page puts on Object.prototype reads as an action.
    const menuActions = create(null);
    let menuListener = null;

    function listenForActions() {
      if (menuListener) return;
      menuListener = listen(MENU_EVENT, function (e) {
        const id = StringNative(e.payload);
        const action = menuActions[id];
        if (typeof action === 'function') action(e.payload);
      });
      menuListener.catch(function () {
        menuListener = null;
      });
    }

    function menuObject(d) {
      const rid = d.rid;
      function call(name, args) {
        const body = { rid: rid };
        for (const key in args) body[key] = args[key];
        return invoke('plugin:menu|' + name, body);
      }
      const o = { rid: rid, id: d.id, kind: d.kind, close: function () { return close(rid); } };
      if (d.kind === 'menu' || d.kind === 'submenu') {
        o.append = function (items) { return call('append', { items: ArrayFrom(items, ridOf) }); };
        o.prepend = function (items) { return call('prepend', { items: ArrayFrom(items, ridOf) }); };
        o.insert = function (items, position) {
          return call('insert', { items: ArrayFrom(items, ridOf), position: position });
        };
        o.remove = function (item) { return call('remove', { item: ridOf(item) }); };
        o.removeAt = function (position) { return call('remove_at', { position: position }).then(menuObject); };
        o.removeAll = function () { return call('remove_all', {}); };
        o.items = function () {
          return call('items', {}).then(function (list) { return ArrayFrom(list, menuObject); });
        };
        o.get = function (id) {
          return call('get', { id: id }).then(function (found) { return found === null ? null : menuObject(found); });
        };
        // options: { label, x, y }; by default at the pointer in the caller's window.
        o.popup = function (options) {
          const at = options || {};
          return call('popup', { label: at.label, x: at.x, y: at.y });
        };
      }
      if (d.kind === 'menu') {
        o.setAsAppMenu = function () { return call('set_as_app_menu', {}); };
        o.setAsWindowMenu = function (label) { return call('set_as_window_menu', { label: label }); };
        o.destroy = function () { return call('destroy', {}); };
      } else {
        o.text = function () { return call('text', {}); };
        o.setText = function (text) { return call('set_text', { text: text }); };
        o.isEnabled = function () { return call('is_enabled', {}); };
        o.setEnabled = function (enabled) { return call('set_enabled', { enabled: enabled }); };
        o.setAccelerator = function (accelerator) { return call('set_accelerator', { accelerator: accelerator }); };
      }
      if (d.kind === 'check') {
        o.isChecked = function () { return call('is_checked', {}); };
        o.setChecked = function (checked) { return call('set_checked', { checked: checked }); };
      }
      if (d.kind === 'icon') o.setIcon = function (image) { return call('set_icon', { icon: ridOf(image) }); };
      return freeze(o);
    }

    // options: { id, text, enabled, checked, accelerator, icon, items, action };
    // items may be made objects or option objects with a `kind`.
    function createMenu(kind, options, predefined) {
      const given = options || {};
      const args = { kind: kind, predefined: predefined };
      for (const key of ['id', 'text', 'enabled', 'checked', 'accelerator']) args[key] = given[key];
      args.icon = ridOf(given.icon);
      const nested = given.items
        ? PromiseNative.all(ArrayFrom(given.items, function (item) {
            return item !== null && typeof item === 'object' && !('rid' in item)
              ? createMenu(item.kind || 'item', item, item.predefined)
              : item;
          }))
        : PromiseNative.resolve(null);
      return nested
        .then(function (items) {
          if (items) args.items = ArrayFrom(items, ridOf);
          return invoke('plugin:menu|new', args);
        })
        .then(function (d) {
          const made = menuObject(d);
          if (typeof given.action === 'function') {
            menuActions[StringNative(made.id)] = given.action;
            listenForActions();
          }
          return made;
        });
    }

    members.menu = {
      new: function (options) { return createMenu('menu', options); },
      submenu: function (options) { return createMenu('submenu', options); },
      item: function (options) { return createMenu('item', options); },
      check: function (options) { return createMenu('check', options); },
      icon: function (options) { return createMenu('icon', options); },
      predefined: function (name, options) { return createMenu('predefined', options, name); },
      createDefault: function () { return invoke('plugin:menu|create_default', {}).then(menuObject); },
      // handler(itemId) for every chosen item; answers the unlisten function.
      onEvent: function (handler) {
        return listen(MENU_EVENT, function (e) { handler(e.payload); });
      },
    };

    function trayObject(rid, id) {
      function call(name, args) {
        const body = { rid: rid };
        for (const key in args) body[key] = args[key];
        return invoke('plugin:tray|' + name, body);
      }
      return freeze({
        rid: rid,
        id: id,
        setIcon: function (image) { return call('set_icon', { icon: ridOf(image) }); },
        setAttentionIcon: function (image) { return call('set_attention_icon', { icon: ridOf(image) }); },
        setMenu: function (menu) { return call('set_menu', { menu: ridOf(menu) }); },
        setTooltip: function (text) { return call('set_tooltip', { tooltip: text }); },
        setTitle: function (title) { return call('set_title', { title: title }); },
        setVisible: function (visible) { return call('set_visible', { visible: visible }); },
        setTempDirPath: function (path) { return call('set_temp_dir_path', { path: path }); },
        setShowMenuOnLeftClick: function (onLeft) { return call('set_show_menu_on_left_click', { on_left: onLeft }); },
        rect: function () { return call('rect', {}); },
        close: function () { return close(rid); },
      });
    }

    members.tray = {
      // options: { id, icon, menu, tooltip, title, tempDirPath, showMenuOnLeftClick }
      new: function (options) {
        const given = options || {};
        return invoke('plugin:tray|new', {
          id: given.id,
          icon: ridOf(given.icon),
          menu: ridOf(given.menu),
          tooltip: given.tooltip,
          title: given.title,
          temp_dir_path: given.tempDirPath,
          show_menu_on_left_click: given.showMenuOnLeftClick,
        }).then(function (d) { return trayObject(d.rid, d.id); });
      },
      getById: function (id) {
        return invoke('plugin:tray|get_by_id', { id: id }).then(function (rid) {
          return rid === null ? null : trayObject(rid, id);
        });
      },
      removeById: function (id) { return invoke('plugin:tray|remove_by_id', { id: id }); },
    };
  }
  // ---- end: image, menu, tray

  define('__FW_INTERNALS__', { invoke: invoke, dispatch: dispatch });
  if (!Object.prototype.hasOwnProperty.call(window, '__FW__')) {
    const api = {};
    for (const name of Object.keys(members)) api[name] = Object.freeze(members[name]);
    define('__FW__', api);
  }
})();
