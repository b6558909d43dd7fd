// The command router: every permitted page call ends here.
#include <array>
#include <span>

#include "detail/commands.hpp"
#include "velto/remote.hpp"
#include "velto/shell.hpp"
#include "velto/signin.hpp"
#include "velto/tarnel.hpp"

namespace velto {
namespace {

enum class Mode {
  Sync,          // runs at once on the main thread
  Async,         // the whole call moves into a detached worker task
  ResolverOnly,  // a detached task that gets the resolver alone
};

using CallBody = void (*)(fw::Invoke);
using ResolverBody = void (*)(fw::Resolver);

struct Route {
  std::string_view name;
  Mode mode;
  CallBody with_call = nullptr;
  ResolverBody with_resolver = nullptr;
};

constexpr Route sync(std::string_view name, CallBody body) {
  return {name, Mode::Sync, body, nullptr};
}
constexpr Route async(std::string_view name, CallBody body) {
  return {name, Mode::Async, body, nullptr};
}
constexpr Route resolver_only(std::string_view name, ResolverBody body) {
  return {name, Mode::ResolverOnly, nullptr, body};
}

// Grouped by name length, shortest first; dispatch picks the group by length.
constexpr auto kRoutes = std::to_array<Route>({
    sync("tts_stop", detail::tts_stop),
    sync("tts_speak", detail::tts_speak),
    sync("tts_available", detail::tts_available),
    resolver_only("velto_rd_info", remote::velto_rd_info),
    resolver_only("velto_rd_start", remote::velto_rd_start),
    sync("velto_gate_open", detail::velto_gate_open),
    sync("velto_gate_show", detail::velto_gate_show),
    sync("velto_app_ready", detail::velto_app_ready),
    async("velto_window_ctl", detail::velto_window_ctl),
    async("velto_open_window", detail::velto_open_window),
    async("velto_signin_mint", signin::velto_signin_mint),
    sync("velto_signin_state", signin::velto_signin_state),
    async("velto_signin_share", signin::velto_signin_share),
    sync("velto_update_begin", tarnel::velto_update_begin),
    sync("velto_update_chunk", tarnel::velto_update_chunk),
    sync("velto_tarnel_begin", tarnel::velto_tarnel_begin),
    sync("velto_tarnel_chunk", tarnel::velto_tarnel_chunk),
    resolver_only("velto_signin_forget", signin::velto_signin_forget),
    sync("velto_tarnel_cancel", tarnel::velto_tarnel_cancel),
    sync("velto_tarnel_launch", tarnel::velto_tarnel_launch),
    sync("velto_update_install", tarnel::velto_update_install),
    async("velto_tarnel_install", tarnel::velto_tarnel_install),
    sync("velto_open_app_window", detail::velto_open_app_window),
    resolver_only("velto_rd_new_password", remote::velto_rd_new_password),
    async("velto_rd_set_password", remote::velto_rd_set_password),
    resolver_only("velto_tarnel_installed", tarnel::velto_tarnel_installed),
    async("velto_signin_forget_here", signin::velto_signin_forget_here),
});

constexpr bool grouped_by_length() {
  for (std::size_t i = 1; i < kRoutes.size(); ++i)
    if (kRoutes[i - 1].name.size() > kRoutes[i].name.size()) return false;
  return true;
}
static_assert(grouped_by_length(), "dispatch relies on routes of one length being adjacent");
static_assert(kRoutes.size() == 27, "every page command has exactly one route");

struct Group {
  std::size_t first = 0, count = 0;
};

constexpr Group group_of_length(std::size_t length) {
  Group g{kRoutes.size(), 0};
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    if (kRoutes[i].name.size() != length) continue;
    if (g.count == 0) g.first = i;
    ++g.count;
  }
  return g;
}

template <std::size_t Length>
std::span<const Route> routes_of_length() {
  static constexpr Group g = group_of_length(Length);
  static_assert(g.count == 0 || g.first + g.count <= kRoutes.size());
  return std::span<const Route>(kRoutes).subspan(g.count ? g.first : 0, g.count);
}

// The candidates of the name's length; a length that no command has is refused
// without any name comparison.
std::span<const Route> candidates(std::size_t length) {
  switch (length) {
    case 8:
      return routes_of_length<8>();
    case 9:
      return routes_of_length<9>();
    case 13:
      return routes_of_length<13>();
    case 14:
      return routes_of_length<14>();
    case 15:
      return routes_of_length<15>();
    case 16:
      return routes_of_length<16>();
    case 17:
      return routes_of_length<17>();
    case 18:
      return routes_of_length<18>();
    case 19:
      return routes_of_length<19>();
    case 20:
      return routes_of_length<20>();
    case 21:
      return routes_of_length<21>();
    case 22:
      return routes_of_length<22>();
    case 24:
      return routes_of_length<24>();
    default:
      return {};
  }
}

const Route* find_route(std::string_view name) {
  for (const Route& route : candidates(name.size()))
    if (route.name == name) return &route;
  return nullptr;
}

void spawn_with_call(CallBody body, fw::Invoke call) {
  fw::Runtime::shared().spawn([body, call = std::move(call)]() mutable { body(std::move(call)); });
}

// These bodies never see the calling page: everything but the resolver is
// released here, before the task starts.
void spawn_with_resolver(ResolverBody body, fw::Invoke call) {
  fw::Runtime::shared().spawn(
      [body, resolver = std::move(call.resolver)]() mutable { body(std::move(resolver)); });
}

}  // namespace

bool invoke_handler(fw::Invoke call) {
  const Route* route = find_route(call.command);
  if (!route) return false;
  switch (route->mode) {
    case Mode::Sync:
      route->with_call(std::move(call));
      break;
    case Mode::Async:
      spawn_with_call(route->with_call, std::move(call));
      break;
    case Mode::ResolverOnly:
      spawn_with_resolver(route->with_resolver, std::move(call));
      break;
  }
  return true;
}

}  // namespace velto
