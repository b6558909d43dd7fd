#pragma once
// A desktop web-view application framework on GTK 3 and WebKitGTK 4.1: an
// application with its main loop, windows with web views, a local asset scheme,
// a page-to-native command bridge behind an access table, page events, typed
// application state and a run time with a worker pool and a blocking pool.
//
// Threads: every window and web-view operation runs on the GTK main thread.
// Handles (App, Window) are cheap to copy and may be used from any thread; an
// operation called off the main thread is carried there and its result comes
// back. An operation on a window that is gone, or closing, fails with an error
// text.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace fw {

using Json = nlohmann::json;
template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// ---------------------------------------------------------------- context

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part without the "-", empty when none
  std::string build;  // build metadata without the "+", empty when none
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A raw RGBA picture, rows top to bottom, 4 bytes a pixel.
struct Icon {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  bool global_page_api = true;           // expose window.__FW__
  std::optional<std::string> csp;        // content-security policy; none by default
  bool freeze_prototype = false;
  bool page_bridge_isolation = false;
  bool register_gtk_application_id = false;  // off: every start is a process of its own
  Json plugins = Json::object();
};

// The application's embedded local pages, served on the fw:// scheme.
class Assets {
 public:
  virtual ~Assets() = default;
  virtual void setup() {}
  // The page at path ("/index.html"), decompressed, or nothing.
  virtual std::optional<std::vector<uint8_t>> get(std::string_view path) const = 0;
  // (path, stored bytes) pairs.
  virtual std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iterate() const = 0;
  virtual std::vector<std::string> csp_hashes(std::string_view path) const = 0;
};

// ---------------------------------------------------------------- access table

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names it allows
  std::vector<std::string> deny;   // command names it denies
};

struct DefaultPermissionSet {
  std::string identifier = "default";
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<DefaultPermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // byte order of identifiers
};

struct CommandGrant {
  enum class Context { Local, Remote };
  Context context = Context::Local;
  std::optional<url::Pattern> pattern;  // Remote only
  std::vector<url::LabelGlob> windows;  // window-label patterns
  std::vector<url::LabelGlob> webviews; // web-view label patterns (unused: empty)
};

// Who made a call, as the engine reports it (never as the page claims).
struct Caller {
  bool local = false;              // the application's own fw:// pages
  std::optional<url::Url> origin;  // the calling frame's origin, for remote pages
  std::string window_label;
};

struct AccessTable {
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  bool has_app_manifest = false;

  // The grants of key when one of them matches the caller, or nothing when the
  // call is refused (key not allowed, a denial matches, or no grant matches
  // context and label).
  const std::vector<CommandGrant>* check(std::string_view key, const Caller& caller) const;
};

// The framework's own published permission manifests, one per area ("core",
// "core:app", "core:event", ...), each with an allow and a deny permission for
// every built-in command and a default set; "core" holds only the default set
// that names the area defaults.
std::vector<std::pair<std::string, PermissionManifest>> core_manifests();

// The framework's page-side programming interface (defines window.__FW__ and
// window.__FW_INTERNALS__), injected into every frame at document start.
std::string_view page_interface_script();

struct AppContext {
  Config config;
  std::unique_ptr<Assets> assets;
  Icon default_icon;
  PackageInfo package;
  AccessTable access;
  std::vector<std::string> page_scripts;
};

// ---------------------------------------------------------------- windows

class App;
namespace detail {
struct AppState;
struct WindowState;
}  // namespace detail

class Window {
 public:
  const std::string& label() const;
  Status show();
  Status set_focus();
  // Inner size in logical pixels; fractions are kept.
  Status set_size(double width, double height);
  Status center();
  Status maximize();
  Status unmaximize();
  Status set_fullscreen(bool on);
  Status set_decorations(bool on);
  // Asks the window to close, once: requests while the close is on its way
  // change nothing.
  Status close();
  bool is_visible() const;
  bool is_maximized() const;

  // The web view's current address.
  Result<std::string> url() const;
  Status navigate(std::string_view address);
  // Clears every kind of website data of the web view's context, of any age.
  // Returns once the request is sent.
  Status clear_website_data();
  // Runs handler on the main thread each time the window gains keyboard focus.
  Status on_focus_gained(std::function<void()> handler);

  // Native objects; main thread only; null once the window is closing or gone.
  WebKitWebView* webview() const;
  GtkWindow* gtk_window() const;

  explicit Window(std::shared_ptr<detail::WindowState> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<detail::WindowState> state_;
};

struct WindowOptions {
  std::string label;
  // An external address (http or https), or a local asset path served on fw://.
  struct External { std::string url; };
  struct Local { std::string path; };  // such as "index.html"
  std::variant<External, Local> address = Local{"index.html"};
  std::string title;
  double width = 800, height = 600;              // inner size
  std::optional<std::pair<double, double>> min_size;
  bool maximized = false;
  bool focused = false;
  bool file_drop = true;  // the framework's own drag-and-drop handling
  // One initialization script, top frame only, at document start, every load.
  std::string init_script;
};

// ---------------------------------------------------------------- commands

// Answers a page's call exactly once. Dropping it unanswered rejects the call.
// May be moved to and answered from any thread.
class Resolver {
 public:
  void resolve(Json value);
  void reject(Json value);
  bool answered() const;

  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  struct Impl;
  explicit Resolver(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// One permitted page call.
struct Invoke {
  std::string command;
  std::variant<Json, std::vector<uint8_t>> body;  // named arguments, or a raw byte body
  std::optional<Window> window;                   // the calling web view's window
  std::map<std::string, std::string> headers;     // request headers, names in lower case
  Resolver resolver;
  // The command's grants, one of which matched the caller; live for the process.
  const std::vector<CommandGrant>* grants = nullptr;
  std::shared_ptr<detail::AppState> app;              // see App(const Invoke&)
};

// Returns true when it handled the command (and will answer through the
// resolver); false makes the framework reject the call as not found.
using CommandHandler = std::function<bool(Invoke)>;

// Argument readers. Each error names the key and the command and says whether
// the key is missing, has the wrong type, or the call carried a byte body.
namespace args {
Result<std::string> string(const Invoke& call, std::string_view key);
// The same text without a copy, for texts of megabytes; it lives as long as call.
Result<std::string_view> string_ref(const Invoke& call, std::string_view key);
Result<std::optional<std::string>> opt_string(const Invoke& call, std::string_view key);
// The same for texts that go on to a system or GTK call as C strings, which
// end at a NUL: a text holding a NUL is an argument error, never cut short.
Result<std::string> c_string(const Invoke& call, std::string_view key);
Result<std::optional<std::string>> opt_c_string(const Invoke& call, std::string_view key);
// A whole JSON number from 0 to 2^64-1 (no fraction or exponent), null or absent.
Result<std::optional<uint64_t>> opt_u64(const Invoke& call, std::string_view key);
Result<std::optional<double>> opt_number(const Invoke& call, std::string_view key);
Result<Window> window(const Invoke& call);
}  // namespace args

// ---------------------------------------------------------------- run time

// Worker pool for asynchronous commands and a pool for blocking jobs.
class Runtime {
 public:
  static Runtime& shared();  // created on first use
  // Tasks may own move-only values such as a Resolver.
  using Task = std::move_only_function<void()>;

  // Runs task detached on the worker pool.
  void spawn(Task task);
  // Runs job on the blocking pool, then then_ on the worker pool with its result,
  // or with a failure text when the job ended abnormally (threw). No worker is
  // held while the job runs.
  template <class T>
  void spawn_blocking(std::move_only_function<T()> job, std::move_only_function<void(Result<T>)> then_);

  void spawn_blocking_raw(Task job, std::move_only_function<void(std::optional<std::string>)> done);
};

template <class T>
void Runtime::spawn_blocking(std::move_only_function<T()> job, std::move_only_function<void(Result<T>)> then_) {
  auto slot = std::make_shared<std::optional<T>>();
  spawn_blocking_raw([slot, job = std::move(job)]() mutable { slot->emplace(job()); },
                     [slot, then_ = std::move(then_)](std::optional<std::string> failure) mutable {
                       if (failure || !slot->has_value())
                         then_(std::unexpected(failure.value_or("job ended without a result")));
                       else
                         then_(std::move(**slot));
                     });
}

// ---------------------------------------------------------------- application

class App {
 public:
  explicit App(std::shared_ptr<detail::AppState> s) : state_(std::move(s)) {}
  explicit App(const Invoke& call) : state_(call.app) {}

  std::optional<Window> get_window(std::string_view label) const;
  Result<Window> create_window(WindowOptions options);

  // Sends an event to native listeners and to every web view whose page
  // listened for it (__FW__.event.listen, top frames only) and passes the
  // access check for plugin:event|listen with its origin and window label.
  Status emit(std::string_view event, const Json& payload);
  // The same with the payload given as JSON text, delivered to pages as written
  // (member order kept); native listeners get it parsed. Fails on text that is not JSON.
  Status emit_text(std::string_view event, std::string payload_json);
  void listen(std::string event, std::function<void(const Json&)> handler);

  // Asks the event loop to end with code; any thread. When the loop no longer
  // runs, cleans up and ends the process with code.
  void exit(int code);

  // Typed application state: inserts value unless a value of T is present;
  // answers whether it inserted.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_raw(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_raw(std::type_index(typeid(T))));
  }

  const AppContext& context() const;
  Runtime& runtime() const { return Runtime::shared(); }

 private:
  bool manage_raw(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_raw(std::type_index type) const;
  friend int run(App& app);
  std::shared_ptr<detail::AppState> state_;
};

namespace args {
// The typed state T, or the framework's state error naming the command.
template <class T>
Result<std::shared_ptr<T>> state(const Invoke& call) {
  auto s = App(call).state<T>();
  if (!s) return std::unexpected("state not managed for field on command " + call.command);
  return s;
}
}  // namespace args

using SetupStep = std::function<Status(App&)>;

class Builder {
 public:
  Builder& invoke_handler(CommandHandler handler);
  // Runs once on the main loop's first ready event, before any page call.
  Builder& setup(SetupStep step);
  // Brings up GTK and the framework's facilities.
  Result<App> build(AppContext context);

 private:
  CommandHandler handler_;
  SetupStep setup_;
};

// Runs the event loop; answers the exit code: that of an exit request, or 0
// when the loop ends because the last window closed. A failing setup step
// ends the program with "Failed to setup app: " and the error.
int run(App& app);

}  // namespace fw
