#pragma once
// What a page creates and holds by number (images, menus and their items,
// tray icons): one table per web view. A table holds shared references; an
// object lives while a table, a menu or a tray still uses it, and a web view's
// table goes with the web view, so nothing a page makes outlives its window.
// Not thread safe: the framework touches tables on the GTK main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/framework.hpp"

namespace fw::detail {

struct Resource {
  virtual ~Resource() = default;
  // The kind's word for errors ("image", "menu", ...).
  virtual std::string_view kind() const = 0;
};

// Ids stay far below 2^53, so pages get them back exactly as JSON numbers.
using ResourceId = uint64_t;

class ResourceTable {
 public:
  ResourceTable() = default;
  ResourceTable(ResourceTable&&) = default;
  ResourceTable& operator=(ResourceTable&&) = delete;
  ResourceTable(const ResourceTable&) = delete;
  // Releases the newest first, so that what was built from older objects goes before them.
  ~ResourceTable() { clear(); }

  ResourceId add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> find(ResourceId id) const;
  // The id under which this very object is held, or nothing.
  std::optional<ResourceId> id_of(const Resource* resource) const;
  // The id of resource, adding it when the table does not hold it yet.
  ResourceId id_for(const std::shared_ptr<Resource>& resource);

  // The object under id when it is a T (T names its kind in T::kKind).
  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId id) const {
    auto found = find(id);
    if (!found) return std::unexpected(missing(id));
    auto typed = std::dynamic_pointer_cast<T>(found);
    if (!typed) return std::unexpected(wrong_kind(id, *found, T::kKind));
    return typed;
  }

  Status close(ResourceId id);
  size_t size() const { return entries_.size(); }
  void clear();

 private:
  static std::string missing(ResourceId id);
  static std::string wrong_kind(ResourceId id, const Resource& found, std::string_view wanted);

  ResourceId next_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> entries_;
};

// Tables by owner (a web view); a table is made on first use.
template <class Key>
class ResourceTables {
 public:
  ResourceTable& of(const Key& key) { return tables_.try_emplace(key).first->second; }
  bool has(const Key& key) const { return tables_.contains(key); }
  // The owner's objects go with it. The table leaves the map before it is
  // emptied, so that code run by a releasing object finds a consistent map.
  void drop(const Key& key) {
    auto node = tables_.extract(key);
    if (node) node.mapped().clear();
  }

 private:
  std::map<Key, ResourceTable> tables_;
};

}  // namespace fw::detail
