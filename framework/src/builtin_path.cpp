#include "builtins.hpp"

namespace fw::detail {

void register_path_commands(Builtins&) {}

}  // namespace fw::detail
