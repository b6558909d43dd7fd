// Application commands: what the configuration says about the application,
// the engine's version, its icon, how it was installed, and the theme.

#include <cstdlib>
#include <filesystem>

#include "builtins.hpp"

namespace fw::detail {
namespace {

const AppContext& context_of(const Invoke& call) { return call.app->context; }

void version(Invoke& call) {
  const AppContext& c = context_of(call);
  call.resolver.resolve(!c.config.version.empty() ? c.config.version : c.package.version.to_string());
}

void name(Invoke& call) {
  const AppContext& c = context_of(call);
  call.resolver.resolve(!c.config.product_name.empty() ? c.config.product_name : c.package.name);
}

void identifier(Invoke& call) { call.resolver.resolve(context_of(call).config.identifier); }

void runtime_version(Invoke& call) {
  call.resolver.resolve(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                        "." + std::to_string(webkit_get_micro_version()));
}

// An image resource of the caller's web view when the image area has one;
// otherwise the picture itself.
void default_window_icon(Invoke& call) {
  const Icon& icon = context_of(call).default_icon;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4)
    return call.resolver.resolve(nullptr);
  if (auto id = add_image_resource(call, icon)) return call.resolver.resolve(*id);
  call.resolver.resolve({{"width", icon.width}, {"height", icon.height}, {"rgba", icon.rgba}});
}

// How the running program was installed, judged by where it runs from: a
// package manager installs under /usr (not /usr/local); null for a build
// that was never bundled.
void bundle_type(Invoke& call) {
  if (const char* image = std::getenv("APPIMAGE"); image && *image) return call.resolver.resolve("appimage");
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (!error && exe.starts_with("/usr/") && !exe.starts_with("/usr/local/")) {
    if (std::filesystem::exists("/var/lib/dpkg/status")) return call.resolver.resolve("deb");
    if (std::filesystem::exists("/var/lib/rpm")) return call.resolver.resolve("rpm");
  }
  call.resolver.resolve(nullptr);
}

// The session bus may take up to a second to answer: not on the main loop.
void supports_tray(Invoke& call) {
  Runtime::shared().spawn_blocking<bool>(
      [] { return tray_supported(); },
      [resolver = std::move(call.resolver)](Result<bool> supported) mutable {
        if (supported)
          resolver.resolve(*supported);
        else
          resolver.reject(supported.error());
      });
}

void app_theme(Invoke& call) { call.resolver.resolve(std::string(desktop_theme())); }

constexpr Builtin kAppCommands[] = {
    {"version", version},
    {"name", name},
    {"identifier", identifier},
    {"runtime_version", runtime_version},
    {"default_window_icon", default_window_icon},
    {"bundle_type", bundle_type},
    {"supports_tray", supports_tray},
    {"app_theme", app_theme},
};

}  // namespace

void register_app_commands(Builtins& builtins) { builtins.add("app", kAppCommands); }

}  // namespace fw::detail
