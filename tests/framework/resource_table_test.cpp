// The per-web-view resource tables: ids, kinds, closing, and what goes when
// a web view goes.
#include <gtest/gtest.h>

#include <vector>

#include "resource_table.hpp"

namespace fw::detail {
namespace {

// Records its own release, so a test sees when and in which order objects go.
struct Probe : Resource {
  static constexpr std::string_view kKind = "probe";
  Probe(std::vector<int>* log, int n) : log_(log), n_(n) {}
  ~Probe() override { log_->push_back(n_); }
  std::string_view kind() const override { return kKind; }
  std::vector<int>* log_;
  int n_;
};

struct Other : Resource {
  static constexpr std::string_view kKind = "other";
  std::string_view kind() const override { return kKind; }
};

TEST(ResourceTable, IdsNameObjectsOfTheirKindOnly) {
  std::vector<int> log;
  ResourceTable table;
  const ResourceId a = table.add(std::make_shared<Probe>(&log, 1));
  const ResourceId b = table.add(std::make_shared<Other>());
  EXPECT_NE(a, b);
  EXPECT_NE(a, 0u) << "0 stays free, so a page's falsy id is never a resource";
  EXPECT_TRUE(table.get<Probe>(a).has_value());
  EXPECT_EQ(table.get<Probe>(b).error(), "resource id 2 is not a probe (it is: other)");
  EXPECT_EQ(table.get<Probe>(99).error(), "resource id 99 not found");
}

TEST(ResourceTable, ClosingReleasesOnceAndNeverReusesTheId) {
  std::vector<int> log;
  ResourceTable table;
  const ResourceId a = table.add(std::make_shared<Probe>(&log, 1));
  ASSERT_TRUE(table.close(a).has_value());
  EXPECT_EQ(log, std::vector<int>{1});
  EXPECT_EQ(table.close(a).error(), "resource id 1 not found");
  const ResourceId b = table.add(std::make_shared<Probe>(&log, 2));
  EXPECT_NE(a, b) << "a page that keeps a closed id must not reach a newer object";
  EXPECT_EQ(table.find(a), nullptr);
}

TEST(ResourceTable, SharedObjectsLiveWhileAnotherHolderKeepsThem) {
  std::vector<int> log;
  ResourceTable table;
  auto kept = std::make_shared<Probe>(&log, 1);
  const ResourceId a = table.add(kept);
  EXPECT_EQ(table.id_for(kept), a) << "one object, one id in a table";
  EXPECT_EQ(table.id_of(kept.get()), a);
  ASSERT_TRUE(table.close(a).has_value());
  EXPECT_TRUE(log.empty());
  kept.reset();
  EXPECT_EQ(log, std::vector<int>{1});
}

TEST(ResourceTables, AWebViewsObjectsGoWithItNewestFirstAndOthersStay) {
  std::vector<int> log;
  ResourceTables<int> tables;
  tables.of(1).add(std::make_shared<Probe>(&log, 1));
  tables.of(1).add(std::make_shared<Probe>(&log, 2));
  tables.of(2).add(std::make_shared<Probe>(&log, 3));
  tables.drop(1);
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
  EXPECT_FALSE(tables.has(1));
  EXPECT_TRUE(tables.has(2));
  EXPECT_EQ(tables.of(2).size(), 1u);
  EXPECT_EQ(tables.of(1).size(), 0u) << "a later table starts empty";
  tables.drop(7);  // never made: nothing happens
}

// An object may look at the tables while it is released (a menu checks
// whether it is still shown): the dropped table is already out of the map.
struct Looker : Resource {
  static constexpr std::string_view kKind = "looker";
  Looker(ResourceTables<int>* tables, bool* saw) : tables_(tables), saw_(saw) {}
  ~Looker() override { *saw_ = tables_->has(1); }
  std::string_view kind() const override { return kKind; }
  ResourceTables<int>* tables_;
  bool* saw_;
};

TEST(ResourceTables, ReleasingObjectsSeeTheirTableGone) {
  ResourceTables<int> tables;
  bool saw = true;
  tables.of(1).add(std::make_shared<Looker>(&tables, &saw));
  tables.drop(1);
  EXPECT_FALSE(saw);
}

}  // namespace
}  // namespace fw::detail
