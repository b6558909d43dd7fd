/*
 * Feeds tables of literal paths to the path functions and compares the text that comes back, so
 * the paths need not exist on disk. Joining and resolving run on the same rows, to show where they
 * differ, and so do the functions that take a path apart. Each failure message carries its row's
 * input.
 */
#include "path_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace fw::path_rules;

// A ".." removes the name before it; with none left it is dropped at the root but kept in a
// relative path, so "a/b/../../../c" becomes "../c". An empty result is written ".", a final slash
// is kept, and names such as "..." are ordinary.
TEST(PathRules, NormalizeCollapsesSlashesDotsAndParents) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},           {".", "."},           {"./", "./"},          {"/", "/"},
      {"//", "/"},         {"a//b", "a/b"},      {"/a/./b/", "/a/b/"},  {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},     {"/..", "/"},         {"a/..", "."},         {"a/../..", ".."},
      {"../../a", "../../a"}, {"a/b/../../../c", "../c"}, {"..a/.b", "..a/.b"}, {"a/.../b", "a/.../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << "normalize(\"" << c.in << "\")";
}

// join treats a leading slash in a later part as a mere separator, while resolve starts again from
// it: "a", "/x", "b" gives "a/x/b" but "/x/b". resolve also drops the final slash.
TEST(PathRules, JoinAndResolve) {
  using Parts = std::vector<std::string>;
  const struct {
    Parts parts;
    const char* joined;
    const char* resolved;  // against /work/cwd
  } cases[] = {
      {{}, ".", "/work/cwd"},
      {{""}, ".", "/work/cwd"},
      {{"a", "b"}, "a/b", "/work/cwd/a/b"},
      {{"a", "", "b/"}, "a/b/", "/work/cwd/a/b"},
      {{"/x", "y", "../z"}, "/x/z", "/x/z"},
      {{"a", "/x", "b"}, "a/x/b", "/x/b"},
      {{"/x", "/y"}, "/x/y", "/y"},
      {{"..", "..", ".."}, "../../..", "/"},
      {{"a", "../../b"}, "../b", "/work/b"},
  };
  for (const auto& c : cases) {
    std::string row;
    for (const auto& p : c.parts) row += "\"" + p + "\" ";
    EXPECT_EQ(join(c.parts), c.joined) << "join " << row;
    EXPECT_EQ(resolve(c.parts, "/work/cwd"), c.resolved) << "resolve " << row;
  }
}

// Slashes at the end are ignored. The extension starts at the last dot, unless that dot begins the
// name, so ".bashrc" has none while "file." has ".".
TEST(PathRules, PartsOfAPath) {
  const struct {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
    bool absolute;
  } cases[] = {
      {"", ".", "", "", false},
      {"/", "/", "", "", true},
      {"a", ".", "a", "", false},
      {"/a", "/", "a", "", true},
      {"/a/b.txt", "/a", "b.txt", ".txt", true},
      {"a/b/", "a", "b", "", false},
      {"a//b//", "a", "b", "", false},
      {"/a/b.tar.gz", "/a", "b.tar.gz", ".gz", true},
      {"/a/.bashrc", "/a", ".bashrc", "", true},
      {"/a/..", "/a", "..", "", true},
      {"..c.d", ".", "..c.d", ".d", false},
      {"file.", ".", "file.", ".", false},
      {"//a", "/", "a", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::path_rules::dirname(c.path), c.dir) << "dirname(\"" << c.path << "\")";
    EXPECT_EQ(fw::path_rules::basename(c.path), c.base) << "basename(\"" << c.path << "\")";
    EXPECT_EQ(extname(c.path), c.ext) << "extname(\"" << c.path << "\")";
    EXPECT_EQ(is_absolute(c.path), c.absolute) << "is_absolute(\"" << c.path << "\")";
  }
}

// The suffix is plain text and needs no dot: removing "txt" leaves "b.". Slashes at the end go
// first, so "b.txt/" still gives "b".
TEST(PathRules, BasenameDropsAGivenSuffixOnlyWhenSomethingIsLeft) {
  EXPECT_EQ(fw::path_rules::basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(fw::path_rules::basename("/a/b.txt", "txt"), "b.");
  EXPECT_EQ(fw::path_rules::basename("/a/.txt", ".txt"), ".txt");
  EXPECT_EQ(fw::path_rules::basename("/a/b.txt", ".md"), "b.txt");
  EXPECT_EQ(fw::path_rules::basename("/a/b.txt/", ".txt"), "b");
}

}  // namespace
