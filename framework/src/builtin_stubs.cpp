// Placeholders for the areas that are not built yet: they register nothing,
// so their commands still answer "not found".
#include "builtins.hpp"

namespace fw::detail {

__attribute__((weak)) void register_resource_commands(Builtins&) {}
__attribute__((weak)) void register_image_commands(Builtins&) {}
__attribute__((weak)) void register_menu_commands(Builtins&) {}
__attribute__((weak)) void register_tray_commands(Builtins&) {}

__attribute__((weak)) Result<uint64_t> add_image_resource(const Invoke&, const Icon&) {
  return std::unexpected("images are not available");
}

__attribute__((weak)) bool tray_supported(const AppState&) { return false; }

}  // namespace fw::detail
