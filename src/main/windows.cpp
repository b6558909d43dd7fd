// Window control of the calling window, and panel windows on the platform host.
// Both run on worker threads; the framework carries each window operation to
// the main thread.
#include "detail/commands.hpp"
#include "velto/bridge_script.hpp"
#include "velto/build_settings.hpp"
#include "velto/shell_rules.hpp"

namespace velto::detail {
namespace {

// Back to a normal, centered window of the requested size.
fw::Status resize(fw::Window& window, rules::Size size) {
  (void)window.set_fullscreen(false);
  (void)window.unmaximize();
  // Fullscreen and maximized are left first, since a window in either state does not show a
  // requested size. Centering follows because the position depends on the new size. Only this
  // step's failure is reported.
  if (auto sized = window.set_size(size.width, size.height); !sized) return sized;
  (void)window.center();
  return {};
}

// Width and height matter to Size alone; the other operations ignore them.
fw::Status apply_op(fw::Window& window, rules::WindowOp op, std::optional<double> width,
                    std::optional<double> height) {
  using rules::WindowOp;
  switch (op) {
    case WindowOp::Size:
      // Limits apply to each side separately: no width and a height of 100 give 1280 x 240.
      return resize(window, rules::control_size(width, height));
    case WindowOp::Close:
      return window.close();
    case WindowOp::Front:
      (void)window.show();
      return window.set_focus();
    case WindowOp::Framed:
      return window.set_decorations(true);
    case WindowOp::Frameless:
      return window.set_decorations(false);
    case WindowOp::Maximize:
      return window.maximize();
    case WindowOp::Fullscreen:
      return window.set_fullscreen(true);
  }
  // The switch covers all seven enumerators and each case returns, so this serves only a value
  // outside the enumeration.
  return {};
}

struct PanelRequest {
  std::string address;  // parsed and re-serialised
  std::optional<double> width, height;
  std::optional<std::string> label, title;
};

struct PanelAddresses {
  std::string target;     // the window's address, re-serialised
  std::string panel_url;  // START_URL re-serialised, for the prelude
};

// The shell's own checks, made before any window operation.
fw::Result<PanelAddresses> panel_addresses(std::string_view requested) {
  const auto platform = url::parse(START_URL);
  if (!platform) return std::unexpected("velto_open_window: no panel address");
  const auto target = url::parse(requested);
  if (!target) return std::unexpected("velto_open_window: bad address");
  // The scheme counts as well as the host: a plain http address on the platform's own host is
  // refused with this same message.
  if (!rules::on_platform_host(*target, *platform))
    return std::unexpected("velto_open_window: foreign host refused");
  // The window gets the serialised form of the very URL that was checked, not the caller's text,
  // so the check and the load cannot read it differently.
  return PanelAddresses{target->href(), platform->href()};
}

fw::Status open_panel(fw::App& app, const PanelRequest& request, const std::string& panel_url) {
  // Filtering can map different labels to one window: "a b" and "ab" both become "ab", and "!!"
  // becomes "velto-game".
  const std::string label = rules::panel_label(request.label);
  if (auto open = app.get_window(label)) {
    // One window per label: an open one is only brought forward.
    (void)open->show();
    (void)open->set_focus();
    // The requested address, size and title are dropped here, and the caller still sees success.
    return {};
  }
  const auto size = rules::panel_size(request.width, request.height);
  fw::WindowOptions options;
  options.label = label;
  options.address = fw::WindowOptions::External{request.address};
  options.title = rules::panel_title(request.title);
  options.width = size.width;
  options.height = size.height;
  options.focused = true;
  // The prelude names the platform's start address, not the address this window opens on.
  options.init_script = rules::panel_init_script(panel_url, BRIDGE_SCRIPT);
  auto window = app.create_window(std::move(options));
  if (!window) return std::unexpected(window.error());
  (void)window->set_focus();
  // The window exists by now, so a failed focus does not fail the call.
  return {};
}

}  // namespace

// Arguments are read before the operation is looked up, so a width that cannot be read rejects
// even "close". Each path answers the resolver once and then returns.
void velto_window_ctl(fw::Invoke call) {
  auto window = fw::args::window(call);
  if (!window) return call.resolver.reject(window.error());
  auto op = fw::args::string(call, "op");
  if (!op) return call.resolver.reject(op.error());
  auto width = fw::args::opt_number(call, "width");
  if (!width) return call.resolver.reject(width.error());
  auto height = fw::args::opt_number(call, "height");
  if (!height) return call.resolver.reject(height.error());

  const auto parsed = rules::parse_window_op(*op);
  if (!parsed) return call.resolver.reject("velto_window_ctl: unknown op");
  if (auto done = apply_op(*window, *parsed, *width, *height); !done)
    return call.resolver.reject(done.error());
  call.resolver.resolve(nullptr);
}

void velto_open_window(fw::Invoke call) {
  fw::App app(call);
  auto requested = fw::args::c_string(call, "url");
  if (!requested) return call.resolver.reject(requested.error());
  auto width = fw::args::opt_number(call, "width");
  if (!width) return call.resolver.reject(width.error());
  auto height = fw::args::opt_number(call, "height");
  if (!height) return call.resolver.reject(height.error());
  auto label = fw::args::opt_c_string(call, "label");
  if (!label) return call.resolver.reject(label.error());
  auto title = fw::args::opt_c_string(call, "title");
  if (!title) return call.resolver.reject(title.error());

  // All arguments have been read and the address is judged before open_panel touches a window, so
  // a rejected request leaves the windows as they were.
  auto addresses = panel_addresses(*requested);
  if (!addresses) return call.resolver.reject(addresses.error());
  // Filled by position, so the order must follow the struct: width and height share a type, as do
  // label and title, and a swap would still compile.
  const PanelRequest request{addresses->target, *width, *height, *label, *title};
  if (auto opened = open_panel(app, request, addresses->panel_url); !opened)
    return call.resolver.reject(opened.error());
  // The answer is null both for a new window and for one brought forward.
  call.resolver.resolve(nullptr);
}

}  // namespace velto::detail
