// The shell's own page script. It runs at document start in the top frame of
// every shell window, before any script of the page, behind a short prelude
// that sets window.__VL_PANEL_URL (and, in the main window, __VL_BOOT_LANG).
//
// Three parts, each in its own scope and its own try/catch, so that a part
// that stops early or throws never stops the others and never surfaces in the
// page: the speech bridge, the scope guard, the catalogue install bridge.
// Everything is wrapped once more so that no name leaks into the page's
// global scope (a page declaring the same name would otherwise fail to load).
(function () {
  "use strict";

  // Filled in at build time from the VELTO_PLATFORM_DOMAIN setting.
  const PLATFORM_DOMAIN = "@VELTO_PLATFORM_DOMAIN@";

  // ---------------------------------------------------------------------------
  // Speech bridge: panels ask the frame above them to speak with window
  // messages; in a shell window that frame is the window itself.
  (function speechBridge() {
    try {
      if (window.__VELTO_DESKTOP_BRIDGE_INSTALLED__) return;
      window.__VELTO_DESKTOP_BRIDGE_INSTALLED__ = true;
      window.__VELTO_DESKTOP__ = true;

      const PREFIX = "velto.tts.";
      const MAX_TEXT = 400;
      const DEFAULT_LANG = "fa-IR";

      let probed = false;
      let available = false;

      // A missing interface or a throwing call reads as "no speech".
      function invoke(command, args) {
        try {
          const core = window.__FW__ && window.__FW__.core;
          if (!core || typeof core.invoke !== "function") {
            return Promise.reject(new Error("no shell"));
          }
          return Promise.resolve(core.invoke(command, args));
        } catch (e) {
          return Promise.reject(e);
        }
      }

      function fireAndForget(command, args) {
        invoke(command, args).catch(function () {});
      }

      // Only the first speak or ping of a document asks the shell. Messages
      // that arrive while that question is open see speech as unavailable and
      // are dropped: the panel then keeps its own web speech.
      function withSpeech(action) {
        if (probed) {
          if (available) action();
          return;
        }
        probed = true;
        invoke("tts_available", {}).then(
          function (answer) {
            available = Boolean(answer);
            if (available) action();
          },
          function () {
            available = false;
          }
        ).catch(function () {});
      }

      function isTrustedOrigin(origin) {
        if (origin === window.location.origin) return true;
        let host;
        try {
          host = new URL(origin).hostname;
        } catch (e) {
          return false;
        }
        return host === PLATFORM_DOMAIN ||
          host.endsWith("." + PLATFORM_DOMAIN) ||
          host === "localhost" ||
          host === "127.0.0.1";
      }

      // The cut counts UTF-16 code units; a pair split at the cut would leave a lone
      // surrogate, which the shell's JSON reader refuses, and nothing would be spoken.
      function cutText(text) {
        let cut = text.slice(0, MAX_TEXT);
        const last = cut.charCodeAt(cut.length - 1);
        if (cut.length === MAX_TEXT && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
        return cut;
      }

      function speak(data) {
        const text = typeof data.text === "string" ? cutText(data.text).trim() : "";
        if (text === "") return;
        const lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
        const rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
        withSpeech(function () {
          fireAndForget("tts_speak", { text: text, lang: lang, rate: rate });
        });
      }

      function stop() {
        if (available) fireAndForget("tts_stop", {});
      }

      function ping(event) {
        const target = event.source || window;
        const targetOrigin = event.origin === "null" ? "*" : event.origin;
        withSpeech(function () {
          try {
            target.postMessage({ type: "velto.tts.pong" }, targetOrigin);
          } catch (e) {
            // The sender went away or its origin is not a valid target.
          }
        });
      }

      window.addEventListener("message", function (event) {
        try {
          const data = event.data;
          if (data === null || typeof data !== "object") return;
          if (typeof data.type !== "string" || !data.type.startsWith(PREFIX)) return;
          if (!isTrustedOrigin(event.origin)) return;
          switch (data.type) {
            case "velto.tts.speak": speak(data); break;
            case "velto.tts.stop": stop(); break;
            case "velto.tts.ping": ping(event); break;
            default: break;
          }
        } catch (e) {
          // A hostile message never breaks the page.
        }
      });
    } catch (e) {
      // Speech stays unavailable; the panel falls back to web speech.
    }
  })();

  // ---------------------------------------------------------------------------
  // Scope guard: the platform host sends unknown addresses to its launcher.
  // A window opened on one panel is brought back to that panel when this
  // happens, a few times at most, and is otherwise left alone.
  (function scopeGuard() {
    try {
      if (window.__VL_SCOPE_GUARD__) return;
      window.__VL_SCOPE_GUARD__ = true;

      // Sign-in and hand-off routes find their way back by themselves.
      const PASS_KEYS = ["auth", "next", "redirect", "share", "velto_sso", "signin", "login", "ticket"];
      const LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
      const BROWSER_PANEL = "/app/browser";
      const BOUNCE_KEY = "velto.scope.bounce";
      const BOUNCE_LIMIT = 3;
      const BOUNCE_WINDOW_MS = 15000;
      const FALLBACK_KEY = "vlb";
      const FALLBACK_LIMIT = 2;

      function isLauncher(path) {
        return LAUNCHER_PATHS.indexOf(path) !== -1;
      }

      function parse(text) {
        try {
          return new URL(text);
        } catch (e) {
          return null;
        }
      }

      // Where to send the window back to, or "" to leave it where it is.
      // Pure: reads nothing but its arguments.
      function scopeTarget(start, here, referrer) {
        try {
          const startUrl = parse(String(start));
          const hereUrl = parse(String(here));
          if (!startUrl || !hereUrl) return "";
          if (hereUrl.origin !== startUrl.origin) return "";

          const panel = /^\/app\/[^/]+/.exec(startUrl.pathname);
          if (!panel) return "";
          const own = panel[0];
          if (own === BROWSER_PANEL) return "";

          // "/app/carepanex" is not the panel "/app/carepane".
          const path = hereUrl.pathname;
          if (path === own || path.startsWith(own + "/")) return "";

          for (const key of PASS_KEYS) {
            if (hereUrl.searchParams.has(key)) return "";
          }
          if (isLauncher(path)) return startUrl.href;

          // A document opened from the launcher's entry page, whichever panel
          // it names, was put there by the launcher. A panel's own link to
          // another panel has that panel as referrer and is left alone.
          const ref = referrer ? parse(String(referrer)) : null;
          if (ref && ref.origin === startUrl.origin && isLauncher(ref.pathname)) return startUrl.href;
          return "";
        } catch (e) {
          return "";
        }
      }
      window.__vlScopeTarget = scopeTarget;

      if (window.top !== window.self) return;

      const start = window.__VL_PANEL_URL;
      if (typeof start !== "string" || start === "") return;

      const here = String(window.location.href);
      let referrer = "";
      try {
        referrer = String(window.document.referrer || "");
      } catch (e) {
        referrer = "";
      }

      const target = scopeTarget(start, here, referrer);
      if (target === "") return;

      function navigate(address) {
        try {
          window.location.replace(address);
        } catch (e) {
          // A refused navigation leaves the page as it is.
        }
      }

      // Counts returns in session storage; true when one more is allowed and
      // has been recorded. Throws when storage cannot be used.
      function recordBounce() {
        const now = Date.now();
        const storage = window.sessionStorage;
        let n = 0;
        const raw = storage.getItem(BOUNCE_KEY);
        if (raw !== null) {
          const seen = JSON.parse(raw);
          if (seen !== null && typeof seen === "object" && typeof seen.t === "number" &&
              now - seen.t < BOUNCE_WINDOW_MS && typeof seen.n === "number") {
            n = Math.trunc(seen.n);
          }
        }
        if (n >= BOUNCE_LIMIT) return false;
        storage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
        return true;
      }

      // Without session storage the count travels in the address itself.
      function withFallbackCount(address, count) {
        const url = new URL(address);
        const query = url.search.slice(1);
        const parts = query === "" ? [] : query.split("&");
        const entry = FALLBACK_KEY + "=" + count;
        const at = parts.findIndex(function (part) { return part.split("=")[0] === FALLBACK_KEY; });
        if (at === -1) parts.push(entry); else parts[at] = entry;
        url.search = "?" + parts.join("&");
        return url.href;
      }

      let allowed;
      try {
        allowed = recordBounce();
      } catch (e) {
        const match = /[?&]vlb=(\d*)/.exec(here);
        const seen = match && match[1] !== "" ? parseInt(match[1], 10) : 0;
        if (seen >= FALLBACK_LIMIT) return;
        navigate(withFallbackCount(target, seen + 1));
        return;
      }
      if (allowed) navigate(target);
    } catch (e) {
      // The guard never breaks a page.
    }
  })();

  // ---------------------------------------------------------------------------
  // Catalogue install bridge: the catalogue panel streams a program through
  // the page into the shell, which stages, checks and installs it.
  (function catalogueBridge() {
    try {
      const PANEL = "/app/tarnel-desktop";
      const FLUSH_BYTES = 2097152;
      const BASE64_SLICE = 32768;
      const PROGRESS_EVERY_MS = 500;
      const SIZE_TOLERANCE = 4096;

      const path = window.location.pathname;
      if (path !== PANEL && !path.startsWith(PANEL + "/")) return;

      function commandFunction() {
        const fw = window.__FW__;
        if (fw && fw.core && typeof fw.core.invoke === "function") {
          return function (c, a) { return fw.core.invoke(c, a); };
        }
        const internals = window.__FW_INTERNALS__;
        if (internals && typeof internals.invoke === "function") {
          return function (c, a) { return internals.invoke(c, a); };
        }
        return null;
      }
      if (!commandFunction()) return;

      // Looked up at every call: the page may have lost its shell since.
      function call(command, args) {
        return new Promise(function (resolve, reject) {
          const fn = commandFunction();
          if (!fn) {
            reject("no shell");
            return;
          }
          resolve(fn(command, args || {}));
        });
      }

      function escapeRegExp(text) {
        return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
      }
      // No other domain, no port, no user information.
      const ADDRESS_RULE = new RegExp("^https://(?:[a-z0-9-]+\\.)*" + escapeRegExp(PLATFORM_DOMAIN) + "/", "i");

      function reply(fields) {
        try {
          window.postMessage(Object.assign({ veltoTarnelReply: 1 }, fields), window.location.origin);
        } catch (e) {
          // Nothing to tell the page through.
        }
      }

      function replyState(key, state, extra) {
        reply(Object.assign({ op: "state", key: key, state: state }, extra));
      }

      function asText(value) {
        try {
          return String(value);
        } catch (e) {
          return "error";
        }
      }

      function reasonOf(error) {
        if (error !== null && typeof error === "object" && typeof error.message === "string") {
          return error.message;
        }
        return asText(error);
      }

      const jobs = new Map();

      function removeJob(key, job) {
        // A newer install with the same key keeps its own record.
        if (jobs.get(key) === job) jobs.delete(key);
      }

      function fileNameOf(address, key) {
        const beforeQuery = address.split("?")[0];
        const last = beforeQuery.slice(beforeQuery.lastIndexOf("/") + 1);
        return decodeURIComponent(last === "" ? key + ".exe" : last);
      }

      function toBase64(bytes) {
        let binary = "";
        for (let i = 0; i < bytes.length; i += BASE64_SLICE) {
          binary += String.fromCharCode.apply(null, bytes.subarray(i, i + BASE64_SLICE));
        }
        return btoa(binary);
      }

      function positiveNumber(value) {
        return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
      }

      async function download(request, key, job, address, filename) {
        const response = await fetch(address, {
          credentials: "include",
          signal: job.abort ? job.abort.signal : undefined,
        });
        if (response.status < 200 || response.status > 299 || !response.body) {
          throw new Error("download " + response.status);
        }
        let lastTime = Date.now();
        const size = positiveNumber(request.size);
        const total = positiveNumber(Number(response.headers.get("content-length"))) || size;

        await call("velto_tarnel_begin", { filename: filename, total: total || null });

        const reader = response.body.getReader();
        let pieces = [];
        let buffered = 0;
        let received = 0;
        let lastReceived = 0;

        async function flush() {
          if (buffered === 0) return;
          const bytes = new Uint8Array(buffered);
          let offset = 0;
          for (const piece of pieces) {
            bytes.set(piece, offset);
            offset += piece.length;
          }
          pieces = [];
          buffered = 0;
          await call("velto_tarnel_chunk", { data: toBase64(bytes) });
        }

        for (;;) {
          const next = await reader.read();
          if (job.cancelled) throw new Error("cancelled");
          if (next.done) {
            await flush();
            break;
          }
          const piece = next.value;
          pieces.push(piece);
          buffered += piece.length;
          received += piece.length;
          const now = Date.now();
          if (now - lastTime >= PROGRESS_EVERY_MS) {
            const rate = (received - lastReceived) * 1000 / (now - lastTime);
            reply({ op: "progress", key: key, received: received, total: total, rate: rate });
            lastTime = now;
            lastReceived = received;
          }
          // Hand the shell what has gathered before reading on, so the page
          // never holds much more than one staged piece.
          if (buffered >= FLUSH_BYTES) await flush();
        }
        reply({ op: "progress", key: key, received: received, total: total || received, rate: 0 });

        replyState(key, "verifying");
        if (size && Math.abs(received - size) > SIZE_TOLERANCE) {
          throw new Error("size differs from the catalogue");
        }

        replyState(key, "installing");
        const kind = request.kind === undefined || request.kind === null || request.kind === "" ? null : request.kind;
        return call("velto_tarnel_install", { kind: kind });
      }

      async function install(request) {
        const key = request.key;
        const raw = request.url === undefined || request.url === null ? "" : asText(request.url);
        let address;
        try {
          address = new URL(raw, window.location.href).href;
        } catch (e) {
          address = raw;
        }
        if (!ADDRESS_RULE.test(address)) {
          replyState(key, "failed", { reason: "not a Velto address" });
          return;
        }

        const job = {
          cancelled: false,
          abort: typeof AbortController === "function" ? new AbortController() : null,
        };
        jobs.set(key, job);

        let filename;
        try {
          filename = fileNameOf(address, key);
        } catch (e) {
          // Nothing was begun: answer the page rather than leave it waiting.
          removeJob(key, job);
          replyState(key, "failed", { reason: "bad file name" });
          return;
        }

        replyState(key, "downloading");
        let result;
        try {
          result = await download(request, key, job, address, filename);
        } catch (error) {
          const cancelled = job.cancelled;
          removeJob(key, job);
          // Empties the shell's staging slot; waited for so that a retry the
          // page starts on this reply cannot be undone by it.
          await call("velto_tarnel_cancel", {}).catch(function () {});
          replyState(key, cancelled ? "cancelled" : "failed", { reason: reasonOf(error) });
          return;
        }

        removeJob(key, job);
        if (result !== null && typeof result === "object" && result.exit === 0) {
          const installedPath = result.path === undefined || result.path === null ? "" : asText(result.path);
          replyState(key, "installed", { path: installedPath });
        } else {
          const code = result !== null && typeof result === "object" && result.exit !== undefined ? result.exit : "?";
          replyState(key, "failed", { reason: "installer exit " + asText(code) });
        }
      }

      function listInstalled(request) {
        const id = request.id;
        return call("velto_tarnel_installed").then(
          function (apps) {
            reply({ op: "installed", id: id, apps: apps === undefined || apps === null ? [] : apps });
          },
          function () {
            reply({ op: "installed", id: id, apps: [] });
          }
        );
      }

      function launch(request) {
        const id = request.id;
        const target = request.path === undefined || request.path === null ? "" : asText(request.path);
        return call("velto_tarnel_launch", { path: target }).then(
          function () {
            reply({ op: "launched", id: id });
          },
          function (error) {
            reply({ op: "launched", id: id, error: asText(error) });
          }
        );
      }

      function cancel(request) {
        const job = jobs.get(request.key);
        if (!job) return;
        job.cancelled = true;
        try {
          if (job.abort) job.abort.abort();
        } catch (e) {
          // The read loop sees the flag anyway.
        }
      }

      function replyHello() {
        reply({ op: "hello", ok: true });
      }

      window.addEventListener("message", function (event) {
        try {
          if (event.source !== window) return;
          const data = event.data;
          if (data === null || typeof data !== "object" || data.veltoTarnel !== 1) return;
          let pending = null;
          switch (data.op) {
            case "hello": replyHello(); break;
            case "installed": pending = listInstalled(data); break;
            case "launch": pending = launch(data); break;
            case "cancel": cancel(data); break;
            case "install": pending = install(data); break;
            default: break;
          }
          if (pending) pending.catch(function () {});
        } catch (e) {
          // A malformed request is dropped.
        }
      });
      replyHello();
    } catch (e) {
      // Without the bridge the catalogue page offers its ordinary download.
    }
  })();
})();
