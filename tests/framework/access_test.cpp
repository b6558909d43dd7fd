/*
 * Checks how an access table decides whether a caller may run a command, given the command's key,
 * whether the page is local or remote, its origin and its window label. Small helpers build grants
 * and callers, table() assembles them into one fixture, and a single table-driven test asks
 * check() about each caller. The rows vary one input at a time, so a failing row points at the
 * rule that broke.
 */
#include <gtest/gtest.h>

#include "framework/framework.hpp"

namespace {

using fw::CommandGrant;

std::vector<url::LabelGlob> globs(std::initializer_list<const char*> patterns) {
  std::vector<url::LabelGlob> out;
  for (const char* p : patterns) out.emplace_back(p);
  return out;
}

// Leaves context and pattern at their defaults, which check() has to treat as a grant for local
// pages.
CommandGrant local(std::initializer_list<const char*> windows) {
  CommandGrant g;
  g.windows = globs(windows);
  return g;
}

CommandGrant remote(const char* pattern, std::initializer_list<const char*> windows) {
  CommandGrant g;
  g.context = CommandGrant::Context::Remote;
  g.pattern = url::Pattern::compile_access(pattern).value();
  g.windows = globs(windows);
  return g;
}

fw::AccessTable table() {
  fw::AccessTable t;
  t.allowed["run"] = {local({"main"}), remote("https://app.example.org", {"main", "panel-*"}),
                      remote("https://*.example.org", {"main"})};
  t.allowed["guarded"] = {local({"main", "panel-*"})};
  // Overlaps the allowed globs on purpose: panel-2 matches both lists and must be refused, while
  // main matches only the allowed one and passes. A denial therefore outranks a grant.
  t.denied["guarded"] = {local({"panel-*"})};
  return t;
}

fw::Caller local_caller(std::string label) { return {true, std::nullopt, std::move(label)}; }

// The first field marks the caller as not local, so only remote grants can match it, by origin as
// well as by window label.
fw::Caller remote_caller(const char* origin, std::string label) { return {false, url::parse(origin), std::move(label)}; }

TEST(AccessTable, DecidesByKeyContextWindowAndDenials) {
  struct Case {
    const char* name;
    const char* key;
    fw::Caller caller;
    bool allowed;
  } cases[] = {
      {"local page in a granted window", "run", local_caller("main"), true},
      {"local page in a window no local grant names", "run", local_caller("panel-1"), false},
      {"remote origin in its window", "run", remote_caller("https://app.example.org", "panel-1"), true},
      {"subdomain in main", "run", remote_caller("https://x.y.example.org", "main"), true},
      {"subdomain outside the subdomain grant's windows", "run", remote_caller("https://x.example.org", "panel-1"),
       false},
      {"plain http", "run", remote_caller("http://app.example.org", "main"), false},
      {"foreign host", "run", remote_caller("https://evil.example", "main"), false},
      {"look-alike host", "run", remote_caller("https://evilexample.org", "main"), false},
      {"remote page without an origin", "run", {false, std::nullopt, "main"}, false},
      {"label case matters", "run", local_caller("Main"), false},
      {"empty label", "run", local_caller(""), false},
      {"key not in the table", "walk", local_caller("main"), false},
      {"key differs in case", "Run", local_caller("main"), false},
      {"denial matches", "guarded", local_caller("panel-2"), false},
      {"denial does not match", "guarded", local_caller("main"), true},
  };
  const auto t = table();
  for (const auto& c : cases) {
    const auto* grants = t.check(c.key, c.caller);
    EXPECT_EQ(grants != nullptr, c.allowed) << c.name;
    if (grants) {
      // A permitted call gets the key's whole grant list, not a copy and not just the grant that
      // matched. The pointer leads into the table, so the table must outlive its use.
      EXPECT_EQ(grants, &t.allowed.at(c.key)) << c.name;
    }
  }
}

}  // namespace
