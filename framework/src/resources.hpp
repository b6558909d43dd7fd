#pragma once
// The per-web-view resource tables as the built-in commands reach them, and
// the argument readers that resource commands share. Main thread only.
#include <functional>
#include <vector>

#include "builtins.hpp"
#include "resource_table.hpp"

namespace fw::detail {

// The table of a live window's web view, made on first use; null once it is
// gone or while it is closing.
ResourceTable* resources_of(const std::shared_ptr<WindowState>& window);
Result<ResourceTable*> caller_resources(const Invoke& call);

// Runs after resources were let go (a table dropped with its web view, or an
// id closed), for owners of views onto them to notice what has gone.
void after_resources_released(std::function<void()> hook);
void resources_released();

// Runs when a web view goes, before its table is dropped: for objects that
// other tables may share but that must not outlive the web view that made them.
void when_web_view_goes(std::function<void(const WindowState*)> hook);

// Argument readers in the same words as fw::args.
namespace res_args {
Result<ResourceId> id(const Invoke& call, std::string_view key = "rid");
Result<std::optional<ResourceId>> opt_id(const Invoke& call, std::string_view key);
Result<std::vector<ResourceId>> ids(const Invoke& call, std::string_view key);
Result<std::optional<bool>> opt_bool(const Invoke& call, std::string_view key);
Result<bool> boolean(const Invoke& call, std::string_view key);
// A sequence of whole numbers from 0 to 255, of at most max_size.
Result<std::vector<uint8_t>> bytes(const Invoke& call, std::string_view key, size_t max_size);
}  // namespace res_args

}  // namespace fw::detail
