#include "resource_table.hpp"

#include <vector>

namespace fw::detail {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  const ResourceId id = next_++;
  entries_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second;
}

std::optional<ResourceId> ResourceTable::id_of(const Resource* resource) const {
  for (const auto& [id, held] : entries_)
    if (held.get() == resource) return id;
  return std::nullopt;
}

ResourceId ResourceTable::id_for(const std::shared_ptr<Resource>& resource) {
  if (auto id = id_of(resource.get())) return *id;
  return add(resource);
}

Status ResourceTable::close(ResourceId id) {
  auto node = entries_.extract(id);
  if (!node) return std::unexpected(missing(id));
  node.mapped().reset();  // runs after the entry is gone: a releasing object may use the table
  return {};
}

void ResourceTable::clear() {
  std::vector<std::shared_ptr<Resource>> released;
  released.reserve(entries_.size());
  for (auto& [id, resource] : entries_) released.push_back(std::move(resource));
  entries_.clear();
  while (!released.empty()) released.pop_back();
}

std::string ResourceTable::missing(ResourceId id) {
  return "resource id " + std::to_string(id) + " not found";
}

std::string ResourceTable::wrong_kind(ResourceId id, const Resource& found, std::string_view wanted) {
  return "resource id " + std::to_string(id) + " is not a " + std::string(wanted) + " (it is: " +
         std::string(found.kind()) + ")";
}

}  // namespace fw::detail
