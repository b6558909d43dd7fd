// Access-table URL patterns and window-label globs.
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace {

TEST(AccessPattern, MatchesThePlatformAndNothingElse) {
  struct Case {
    const char* pattern;
    const char* address;
    bool matches;
  };
  // The near misses hold the match to the whole hostname. "app.velto.ir.evil.example" only begins
  // with the allowed host, and "evilvelto.ir" lacks the dot that follows the star. The star itself
  // may cross dots, so "a.b.velto.ir" passes, but the bare "velto.ir" has no dot before it and
  // fails.
  const Case cases[] = {
      {"https://app.velto.ir", "https://app.velto.ir/app/carepane?x=1#f", true},
      {"https://app.velto.ir", "https://app.velto.ir", true},
      {"https://app.velto.ir", "https://APP.velto.ir:443/", true},
      {"https://app.velto.ir", "https://app.velto.ir:8443/", false},
      {"https://app.velto.ir", "http://app.velto.ir/", false},
      {"https://app.velto.ir", "https://kemo.velto.ir/", false},
      {"https://app.velto.ir", "https://app.velto.ir.evil.example/", false},
      {"https://kemo.velto.ir", "https://kemo.velto.ir/", true},
      {"https://kemo.velto.ir", "https://kemo.velto.ir/a/b?c", true},
      {"https://*.velto.ir", "https://a.b.velto.ir/x", true},
      {"https://*.velto.ir", "https://x.velto.ir/", true},
      {"https://*.velto.ir", "https://app.velto.ir/app/carepane?standalone=1", true},
      {"https://*.velto.ir", "https://velto.ir", false},
      {"https://*.velto.ir", "http://x.velto.ir", false},
      {"https://*.velto.ir", "https://x.velto.ir:8443", false},
      {"https://*.velto.ir", "https://evilvelto.ir", false},
      {"https://*.velto.ir", "https://x.velto.ir.evil.example", false},
      {"https://*.velto.ir", "wss://x.velto.ir/", false},
      {"https://*.velto.ir", "fw://localhost/index.html", false},
      {"https://*.velto.ir", "not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.address);
    auto p = url::Pattern::compile_access(c.pattern);
    // A pattern that does not compile ends the test here, because p is dereferenced next; a wrong
    // match below lets the remaining rows run.
    ASSERT_TRUE(p);
    // An address that does not parse, such as "not a url", counts as no match and not as an error.
    EXPECT_EQ(p->test(c.address), c.matches);
    // The text comes back as it was written, without the wildcards that stand in for the missing
    // path, query and fragment.
    EXPECT_EQ(p->text(), c.pattern);
  }
}

TEST(AccessPattern, EmptyOrRootPathQueryAndFragmentBecomeWildcards) {
  for (const char* text : {"https://app.velto.ir/", "https://app.velto.ir/?#", "https://app.velto.ir?"}) {
    SCOPED_TRACE(text);
    auto p = url::Pattern::compile_access(text);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->test("https://app.velto.ir/any/path?q=1#h"));
  }
  // A plain compile keeps them literal.
  auto strict = url::Pattern::compile("https://app.velto.ir/?#");
  ASSERT_TRUE(strict);
  // The address has neither "?" nor "#", yet it matches "/?#": an empty query or fragment in the
  // pattern agrees with an absent one.
  EXPECT_TRUE(strict->test("https://app.velto.ir/"));
  EXPECT_FALSE(strict->test("https://app.velto.ir/x"));
  // The path agrees here, so only the literal empty query can turn this address down.
  EXPECT_FALSE(strict->test("https://app.velto.ir/?q"));
}

// ":id" takes one non-empty segment, so "12" passes while "12/x" and the empty segment fail. A
// modifier also covers the slash before the group, which is why ":id?" and ":id*" accept "/books"
// and ":id+" accepts "/books/1/2".
TEST(Pattern, GroupsModifiersAndRegexps) {
  struct Case {
    const char* pattern;
    const char* address;
    bool matches;
  };
  // In a hostname a named group stops at a dot, unlike the star. A "?" after a group is a
  // modifier, but after plain text, as in "example.com?foo", it begins the query. Pattern paths
  // are normalised as address paths are: "/a/../b" becomes "/b" on both sides, so "/a/b" does not
  // match it.
  const Case cases[] = {
      {"https://example.com/books/:id", "https://example.com/books/12", true},
      {"https://example.com/books/:id", "https://example.com/books/12/x", false},
      {"https://example.com/books/:id", "https://example.com/books/", false},
      {"https://example.com/books/:id?", "https://example.com/books", true},
      {"https://example.com/books/:id+", "https://example.com/books/1/2", true},
      {"https://example.com/books/:id*", "https://example.com/books", true},
      {"https://example.com/books/(\\d+)", "https://example.com/books/42", true},
      {"https://example.com/books/(\\d+)", "https://example.com/books/4x", false},
      {"https://example.com/books/*", "https://example.com/books/a/b/c", true},
      {"https://example.com/books{/old}?", "https://example.com/books/old", true},
      {"https://example.com/books{/old}?", "https://example.com/books", true},
      {"https://example.com/books{/old}?", "https://example.com/books/new", false},
      {"https://:sub.example.com/", "https://a.example.com/", true},
      {"https://:sub.example.com/", "https://a.b.example.com/", false},
      {"https://example.com/a?x=:v", "https://example.com/a?x=1", true},
      {"https://example.com/a#sec", "https://example.com/a#other", false},
      {"http{s}?://example.com/", "http://example.com/", true},
      {"http{s}?://{*.}?example.com/:product/:endpoint", "https://sub.example.com/foo/bar", true},
      {"http{s}?://{*.}?example.com/:product/:endpoint", "http://example.com/foo/bar", true},
      {"http{s}?://{*.}?example.com/:product/:endpoint", "ftp://example.com/foo/bar", false},
      {"https://example.com?foo", "https://example.com/?foo", true},
      {"https://example.com#foo", "https://example.com/#foo", true},
      {"https://example.com:8080?foo", "https://example.com:8080/?foo", true},
      {"https://example.com:8080/foo?bar#baz", "https://example.com:8080/foo?bar#baz", true},
      {"https://example.com:8080/foo?bar#baz", "https://example.com/foo?bar#baz", false},
      {"https://[\\:\\:1]/", "https://[::1]/", true},
      {"https://[\\:\\:1]/", "https://[::2]/", false},
      // An unescaped ':' before a name starts a group, so the scheme needs "\\:".
      {"https://example.com/a/../b/%7e x", "https://example.com/b/%7e%20x", true},
      {"https://example.com/a/../b", "https://example.com/a/../b", true},
      {"https://example.com/a/../b", "https://example.com/a/b", false},
      {"https://EXAMPLE.com/", "https://example.com/", true},
      {"data\\:text/plain,:x", "data:text/plain,hi", true},
      {"data\\:text/plain,:x", "data:text/html,hi", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.address);
    auto p = url::Pattern::compile(c.pattern);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->test(c.address), c.matches);
  }
}

// The texts fail for different reasons: no scheme and no base address to take one from, a ":foo"
// that reads as a group, an unclosed group, a repeated name, an unclosed class inside a closed
// group, a space in the host, and a port above 65535.
TEST(Pattern, InvalidTextsAreRejected) {
  for (const char* text : {"/relative/only", "data:foo", "https://example.com/(", "https://example.com/:id/:id",
                           "https://example.com/([a-z)", "https://exa mple.com", "https://example.com:99999"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(url::Pattern::compile(text));
  }
}

// The glob must cover the whole label and respects case. "?" and "[" stand for themselves, so
// "a?c" matches "a?c" but not "abc".
TEST(LabelGlob, StarIsTheOnlyMetacharacter) {
  struct Case {
    const char* glob;
    const char* label;
    bool matches;
  };
  // A star may take nothing, as between the dashes of "a--b". For "a*b*c" on "abcbc" the second
  // star must take "cb"; settling for the first "c" would leave "bc" unmatched.
  const Case cases[] = {
      {"main", "main", true},          {"main", "Main", false},
      {"main", "main2", false},        {"main", "", false},
      {"velto-battle-*", "velto-battle-", true},
      {"velto-battle-*", "velto-battle-1", true},
      {"velto-battle-*", "velto-battle", false},
      {"velto-battle-*", "x-velto-battle-1", false},
      {"private-*", "private-a-b", true},
      {"private-*", "velto-game", false},
      {"*", "", true},                 {"*", "anything", true},
      {"a*b*c", "aXbYc", true},        {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},         {"a?c", "abc", false},
      {"a?c", "a?c", true},            {"[ab]", "a", false},
      {"**x", "yx", true},             {"*-*-*", "a--b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " vs " + c.label);
    EXPECT_EQ(url::LabelGlob(c.glob).matches(c.label), c.matches);
  }
}

}  // namespace
