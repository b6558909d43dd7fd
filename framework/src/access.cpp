// The access check: which page, in which window, may call which command.
#include <algorithm>

#include "framework/framework.hpp"

namespace fw {
namespace {

bool context_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.context == CommandGrant::Context::Local) return caller.local;
  return !caller.local && caller.origin && grant.pattern && grant.pattern->test(*caller.origin);
}

bool window_matches(const CommandGrant& grant, const Caller& caller) {
  return std::ranges::any_of(grant.windows, [&](const url::LabelGlob& g) { return g.matches(caller.window_label); });
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, const Caller& caller) {
  return std::ranges::any_of(grants, [&](const CommandGrant& g) {
    return context_matches(g, caller) && window_matches(g, caller);
  });
}

template <class Map>
const std::vector<CommandGrant>* find(const Map& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const std::vector<CommandGrant>* AccessTable::check(std::string_view key, const Caller& caller) const {
  const auto* grants = find(allowed, key);
  if (!grants) return nullptr;
  if (const auto* denials = find(denied, key); denials && any_grant_matches(*denials, caller)) return nullptr;
  return any_grant_matches(*grants, caller) ? grants : nullptr;
}

}  // namespace fw
