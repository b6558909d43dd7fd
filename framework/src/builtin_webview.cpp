#include "builtins.hpp"

namespace fw::detail {

void register_webview_commands(Builtins&) {}

}  // namespace fw::detail
