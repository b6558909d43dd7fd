#include "builtins.hpp"

namespace fw::detail {

void register_window_commands(Builtins&) {}

}  // namespace fw::detail
