// Commands for the application's own page: gate, ready and the app window.
#include "detail/commands.hpp"
#include "detail/process.hpp"
#include "velto/build_settings.hpp"
#include "velto/core.hpp"
#include "velto/shell_rules.hpp"

namespace velto::detail {
namespace {

void show_own_page(fw::Invoke call) {
  auto window = fw::args::window(call);
  if (!window) return call.resolver.reject(window.error());
  if (!is_own_app_page(*window))
    return call.resolver.reject("gate: not the application's own page");
  if (auto shown = window->show(); !shown) return call.resolver.reject(shown.error());
  call.resolver.resolve(nullptr);
}

// The address a second shell process should open, or the command error.
fw::Result<std::string> app_window_address(std::string_view requested) {
  const auto platform = url::parse(START_URL);
  if (!platform) return std::unexpected("velto_open_app_window: no panel address");
  const auto target = url::parse(requested);
  if (!target) return std::unexpected("bad address");
  if (!rules::on_platform_host(*target, *platform)) return std::unexpected("foreign host refused");
  return target->href();
}

}  // namespace

void velto_gate_open(fw::Invoke call) { show_own_page(std::move(call)); }
void velto_gate_show(fw::Invoke call) { show_own_page(std::move(call)); }

void velto_app_ready(fw::Invoke call) {
  auto window = fw::args::window(call);
  if (!window) return call.resolver.reject(window.error());
  if (!is_own_app_page(*window))
    return call.resolver.reject("ready: not the application's own page");
  call.resolver.resolve(nullptr);
}

void velto_open_app_window(fw::Invoke call) {
  auto requested = fw::args::c_string(call, "url");
  if (!requested) return call.resolver.reject(requested.error());
  auto address = app_window_address(*requested);
  if (!address) return call.resolver.reject(address.error());
  auto exe = sys::current_exe();
  if (!exe) return call.resolver.reject(exe.error());
  // The child is a complete second shell; its start-up takes the address as
  // its start address. A reaper collects it when it ends.
  const sys::Command shell = command(exe->string(), {*address});
  if (auto started = sys::spawn_detached(shell); !started)
    return call.resolver.reject(started.error());
  call.resolver.resolve(nullptr);
}

}  // namespace velto::detail
