// A small program on the framework for end-to-end tests. It opens one window
// and answers a handful of test commands; pages tell the test what they saw
// through the "report" command, which this program prints as
// "REPORT <json>" lines on standard output.
//
// Native listeners print the events they get as "NATIVE <name> <json>" lines.
// "window_script" runs a list of window operations on a worker thread, as
// asynchronous commands do, and answers what each one returned.
//
//   fw_test_app [--address URL | --local PATH] [--label LABEL] [--assets DIR]
//               [--grant ORIGIN_PATTERN]... [--fail-setup TEXT] [--throw-setup TEXT]
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "framework/framework.hpp"

namespace {

struct Options {
  fw::WindowOptions window;
  std::string assets_dir = ".";
  std::vector<std::string> remote_grants;
  std::optional<std::string> setup_failure;
  std::optional<std::string> setup_throw;
};

// Pages from a folder on disk.
class FolderAssets : public fw::Assets {
 public:
  explicit FolderAssets(std::string dir) : dir_(std::move(dir)) {}
  std::optional<std::vector<uint8_t>> get(std::string_view path) const override {
    if (path.find("..") != std::string_view::npos) return std::nullopt;
    if (path == "/throws.html") throw std::runtime_error("asset store failed");
    std::ifstream in(dir_ + std::string(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iterate() const override { return {}; }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::string dir_;
};

// Runs in the top frame before the page's own scripts: records where and when.
constexpr const char* kInitScript =
    "window.__fwInit = { top: window === window.top, beforePage: !window.__pageScriptRan };";

std::vector<fw::CommandGrant> grants_for(const Options& options, std::vector<std::string> windows) {
  std::vector<url::LabelGlob> globs;
  for (auto& w : windows) globs.emplace_back(w);
  std::vector<fw::CommandGrant> grants(1);
  grants[0].windows = globs;
  for (const auto& text : options.remote_grants) {
    auto pattern = url::Pattern::compile_access(text);
    if (!pattern) {
      std::cerr << "bad grant pattern: " << text << "\n";
      std::exit(2);
    }
    fw::CommandGrant& remote = grants.emplace_back();
    remote.context = fw::CommandGrant::Context::Remote;
    remote.pattern = *pattern;
    remote.windows = globs;
  }
  return grants;
}

// "report" may be called from any window so that refused pages can still say
// what happened to them; every other command only from "main" and "granted-*".
fw::AccessTable access_table(const Options& options) {
  fw::AccessTable table;
  table.has_app_manifest = true;
  const auto granted = grants_for(options, {"main", "granted-*"});
  for (const char* key : {"echo", "emit_me", "emit_text", "not_routed", "exit", "close", "window_script", "throws", "drops",
                          "plugin:event|listen", "plugin:event|unlisten",
                          "plugin:event|emit", "plugin:event|emit_to"})
    table.allowed[key] = granted;
  table.allowed["report"] = grants_for(options, {"*"});
  return table;
}

fw::Json outcome(const fw::Status& status) {
  return status ? fw::Json("ok") : fw::Json{{"err", status.error()}};
}

// Polls a window's state for a while: window managers act asynchronously.
bool eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 100; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Focus gains seen by the handlers that "watch_focus" registers (main thread).
auto focus_count = std::make_shared<std::atomic<int>>(0);

fw::Json run_step(fw::App& app, std::optional<fw::Window>& current, const fw::Json& step) {
  const std::string op = step.at(0).get<std::string>();
  fw::Window& w = *current;
  if (op == "open") {
    fw::WindowOptions options;
    options.label = step.at(1).get<std::string>();
    options.address = fw::WindowOptions::Local{"blank.html"};
    auto made = app.create_window(options);
    if (!made) return {{"err", made.error()}};
    current = *made;
    return "ok";
  }
  if (op == "size") return outcome(w.set_size(step.at(1).get<double>(), step.at(2).get<double>()));
  if (op == "maximize") return outcome(w.maximize());
  if (op == "unmaximize") return outcome(w.unmaximize());
  if (op == "fullscreen") return outcome(w.set_fullscreen(step.at(1).get<bool>()));
  if (op == "decorations") return outcome(w.set_decorations(step.at(1).get<bool>()));
  if (op == "center") return outcome(w.center());
  if (op == "show") return outcome(w.show());
  if (op == "focus") return outcome(w.set_focus());
  if (op == "close") return outcome(w.close());
  if (op == "clear_data") return outcome(w.clear_website_data());
  if (op == "navigate") return outcome(w.navigate(step.at(1).get<std::string>()));
  if (op == "url") {
    auto u = w.url();
    return u ? fw::Json(*u) : fw::Json{{"err", u.error()}};
  }
  if (op == "await_maximized") return eventually([&] { return w.is_maximized() == step.at(1).get<bool>(); });
  if (op == "await_gone") {
    const std::string label = w.label();
    return eventually([&] { return !app.get_window(label); });
  }
  if (op == "is_visible") return w.is_visible();
  if (op == "use") {
    auto found = app.get_window(step.at(1).get<std::string>());
    if (!found) return {{"err", "no such window"}};
    current = *found;
    return "ok";
  }
  if (op == "watch_focus") {
    auto count = focus_count;
    auto thrown = w.on_focus_gained([] { throw std::runtime_error("focus handler failed"); });
    return thrown ? outcome(w.on_focus_gained([count] { ++*count; })) : outcome(thrown);
  }
  if (op == "await_focus") return eventually([&] { return *focus_count >= step.at(1).get<int>(); });
  return {{"err", "unknown step " + op}};
}

bool route(fw::Invoke call) {
  if (call.command == "window_script") {
    auto window = fw::args::window(call);
    const fw::Json* body = std::get_if<fw::Json>(&call.body);
    if (!window || !body) {
      call.resolver.reject("bad call");
      return true;
    }
    fw::Runtime::shared().spawn([app = fw::App(call), current = std::optional<fw::Window>(*window),
                                 steps = body->value("steps", fw::Json::array()),
                                 resolver = std::move(call.resolver)]() mutable {
      fw::Json results = fw::Json::array();
      for (const auto& step : steps) results.push_back(run_step(app, current, step));
      resolver.resolve(results);
    });
    return true;
  }
  if (call.command == "echo") {
    const fw::Json* body = std::get_if<fw::Json>(&call.body);
    call.resolver.resolve(body ? *body : fw::Json("bytes"));
    return true;
  }
  if (call.command == "report") {
    const fw::Json* body = std::get_if<fw::Json>(&call.body);
    std::cout << "REPORT " << (body ? body->dump() : "null") << std::endl;
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.command == "emit_me") {
    // From a worker, as applications do: the framework carries it to the pages.
    auto payload = std::get_if<fw::Json>(&call.body) ? std::get<fw::Json>(call.body) : fw::Json();
    fw::Runtime::shared().spawn([app = fw::App(call), payload, resolver = std::move(call.resolver)]() mutable {
      auto sent = app.emit("test-event", payload);
      if (sent)
        resolver.resolve(nullptr);
      else
        resolver.reject(sent.error());
    });
    return true;
  }
  if (call.command == "emit_text") {
    // The payload as JSON text, as applications pass what they already wrote out.
    auto text = fw::args::string(call, "text");
    auto sent = text ? fw::App(call).emit_text("test-event", *text) : fw::Status(std::unexpected(text.error()));
    if (sent)
      call.resolver.resolve(nullptr);
    else
      call.resolver.reject(sent.error());
    return true;
  }
  if (call.command == "exit") {
    auto code = fw::args::opt_u64(call, "code");
    auto from_worker = fw::args::opt_string(call, "from");
    const int exit_code = code && *code ? int(**code) : 0;
    call.resolver.resolve(nullptr);
    if (from_worker && *from_worker)
      fw::Runtime::shared().spawn([app = fw::App(call), exit_code] { fw::App(app).exit(exit_code); });
    else
      fw::App(call).exit(exit_code);
    return true;
  }
  if (call.command == "throws") throw std::runtime_error("handler failed");
  if (call.command == "drops") {
    // A task that ends without answering: the page must still hear back.
    fw::Runtime::shared().spawn([resolver = std::move(call.resolver)]() mutable { auto gone = std::move(resolver); });
    return true;
  }
  if (call.command == "close") {
    // Closes the calling window, or the one labelled "label", "times" times in
    // a row on the main thread, then tries to show it: answers each outcome.
    auto label = fw::args::opt_string(call, "label");
    auto times = fw::args::opt_u64(call, "times");
    std::optional<fw::Window> window = call.window;
    if (label && *label) window = fw::App(call).get_window(**label);
    if (!window || !label || !times) {
      call.resolver.reject("bad call");
      return true;
    }
    fw::Json closes = fw::Json::array();
    for (uint64_t i = 0; i < times->value_or(1); ++i) closes.push_back(outcome(window->close()));
    call.resolver.resolve({{"closes", closes}, {"show", outcome(window->show())}});
    return true;
  }
  return false;
}

fw::Status setup(fw::App& app, const Options& options) {
  if (options.setup_failure) return std::unexpected(*options.setup_failure);
  if (options.setup_throw) throw std::runtime_error(*options.setup_throw);
  // Application code that throws in a callback must not take the others down with it.
  app.listen("page-event", [](const fw::Json&) { throw std::runtime_error("listener failed"); });
  app.listen("page-event", [](const fw::Json& payload) { std::cout << "NATIVE page-event " << payload.dump() << std::endl; });
  auto created = app.create_window(options.window);
  if (!created) return std::unexpected(created.error());
  return {};
}

Options parse_options(int argc, char** argv) {
  Options options;
  options.window.label = "main";
  options.window.title = "fw test";
  options.window.init_script = kInitScript;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--address")
      options.window.address = fw::WindowOptions::External{value};
    else if (flag == "--local")
      options.window.address = fw::WindowOptions::Local{value};
    else if (flag == "--label")
      options.window.label = value;
    else if (flag == "--assets")
      options.assets_dir = value;
    else if (flag == "--grant")
      options.remote_grants.push_back(value);
    else if (flag == "--fail-setup")
      options.setup_failure = value;
    else if (flag == "--throw-setup")
      options.setup_throw = value;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  fw::AppContext context;
  context.config.identifier = "fw.test.app";
  context.assets = std::make_unique<FolderAssets>(options.assets_dir);
  context.access = access_table(options);
  context.page_scripts.emplace_back(fw::page_interface_script());

  auto app = fw::Builder()
                 .invoke_handler(route)
                 .setup([options](fw::App& app) { return setup(app, options); })
                 .build(std::move(context));
  if (!app) {
    std::cerr << app.error() << "\n";
    return 1;
  }
  return fw::run(*app);
}
