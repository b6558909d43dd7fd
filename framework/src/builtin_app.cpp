#include "builtins.hpp"

namespace fw::detail {

void register_app_commands(Builtins&) {}

}  // namespace fw::detail
