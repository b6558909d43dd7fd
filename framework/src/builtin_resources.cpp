// The resource tables of the web views, and the one resource command: close.
// A table is made when its web view first creates something and dropped when
// the window is destroyed.
#include <algorithm>

#include "main_thread.hpp"
#include "resources.hpp"

namespace fw::detail {
namespace {

// Keyed by the window state, which a live window keeps alive: an entry is
// dropped on the window's "destroy" before its state can go.
ResourceTables<const WindowState*>& tables() {
  static auto* all = new ResourceTables<const WindowState*>();
  return *all;
}

std::vector<std::function<void()>>& release_hooks() {
  static auto* hooks = new std::vector<std::function<void()>>();
  return *hooks;
}

std::vector<std::function<void(const WindowState*)>>& gone_hooks() {
  static auto* hooks = new std::vector<std::function<void(const WindowState*)>>();
  return *hooks;
}

void on_window_destroyed(GtkWidget*, gpointer state) {
  for (auto& hook : gone_hooks()) hook(static_cast<const WindowState*>(state));
  tables().drop(static_cast<const WindowState*>(state));
  resources_released();
}

std::string failure(const Invoke& call, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(detail);
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string wrong_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Result<const Json*> lookup(const Invoke& call, std::string_view key) {
  static const Json kNull;
  const Json* body = std::get_if<Json>(&call.body);
  if (!body)
    return std::unexpected(failure(call, key, "command " + call.command + " expected a value for key " +
                                                  std::string(key) + " but the call carried a raw byte body"));
  if (!body->is_object()) return &kNull;
  auto it = body->find(key);
  return it == body->end() ? &kNull : &*it;
}

Result<const Json*> required(const Invoke& call, std::string_view key) {
  auto v = lookup(call, key);
  if (v && (*v)->is_null())
    return std::unexpected(failure(call, key, "command " + call.command + " missing required key " + std::string(key)));
  return v;
}

bool is_whole(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

Result<ResourceId> id_value(const Invoke& call, std::string_view key, const Json& v) {
  if (!is_whole(v)) return std::unexpected(failure(call, key, wrong_type(v, "a resource id")));
  return v.get<uint64_t>();
}

void close_resource(Invoke& call) {
  auto id = res_args::id(call);
  auto table = id ? caller_resources(call) : std::unexpected(id.error());
  Status closed = table ? (*table)->close(*id) : Status(std::unexpected(table.error()));
  if (closed) resources_released();
  settle(call, closed ? Result<Json>(nullptr) : std::unexpected(closed.error()));
}

constexpr Builtin kResourceCommands[] = {
    {"close", close_resource},
};

}  // namespace

ResourceTable* resources_of(const std::shared_ptr<WindowState>& window) {
  assert_main_thread("a resource table");
  if (!window || window->gone || window->closing || !window->window) return nullptr;
  if (!tables().has(window.get()))
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_window_destroyed), window.get());
  return &tables().of(window.get());
}

Result<ResourceTable*> caller_resources(const Invoke& call) {
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  if (auto* table = resources_of(*window)) return table;
  return std::unexpected("window not found: it has been closed");
}

void after_resources_released(std::function<void()> hook) { release_hooks().push_back(std::move(hook)); }

void when_web_view_goes(std::function<void(const WindowState*)> hook) { gone_hooks().push_back(std::move(hook)); }

void resources_released() {
  for (auto& hook : release_hooks()) hook();
}

namespace res_args {

Result<ResourceId> id(const Invoke& call, std::string_view key) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  return id_value(call, key, **v);
}

Result<std::optional<ResourceId>> opt_id(const Invoke& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  if ((*v)->is_null()) return std::optional<ResourceId>{};
  auto id = id_value(call, key, **v);
  if (!id) return std::unexpected(id.error());
  return std::optional<ResourceId>(*id);
}

Result<std::vector<ResourceId>> ids(const Invoke& call, std::string_view key) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(failure(call, key, wrong_type(**v, "a sequence of resource ids")));
  std::vector<ResourceId> out;
  for (const Json& item : **v) {
    auto id = id_value(call, key, item);
    if (!id) return std::unexpected(id.error());
    out.push_back(*id);
  }
  return out;
}

Result<std::optional<bool>> opt_bool(const Invoke& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  if ((*v)->is_null()) return std::optional<bool>{};
  if (!(*v)->is_boolean()) return std::unexpected(failure(call, key, wrong_type(**v, "a boolean")));
  return std::optional<bool>((*v)->get<bool>());
}

Result<bool> boolean(const Invoke& call, std::string_view key) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(failure(call, key, wrong_type(**v, "a boolean")));
  return (*v)->get<bool>();
}

Result<std::vector<uint8_t>> bytes(const Invoke& call, std::string_view key, size_t max_size) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  const Json& value = **v;
  if (!value.is_array()) return std::unexpected(failure(call, key, wrong_type(value, "a sequence of bytes")));
  if (value.size() > max_size)
    return std::unexpected(failure(call, key, "more than " + std::to_string(max_size) + " bytes"));
  std::vector<uint8_t> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    if (!is_whole(item) || item.get<uint64_t>() > 255)
      return std::unexpected(failure(call, key, "invalid value: " + describe(item) + ", expected a byte"));
    out.push_back(uint8_t(item.get<uint64_t>()));
  }
  return out;
}

}  // namespace res_args

void register_resource_commands(Builtins& builtins) { builtins.add("resources", kResourceCommands); }

}  // namespace fw::detail
