#pragma once
// WHATWG URL parsing and serialising, URL Pattern matching for constructor
// strings, and window-label globs. Pure functions over values; no GTK.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

enum class HostKind { None, Domain, IPv4, IPv6, Opaque, Empty };

// A parsed URL, held in its serialised form with component offsets.
class Url {
 public:
  // The whole URL serialised ("href").
  const std::string& href() const { return href_; }
  // Scheme without the ":" ("https").
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // Serialised host ("app.velto.ir", "127.0.0.1", "[::1]"); empty when there is none.
  std::string_view host() const;
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  // The port, absent when none or when it is the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // Serialised path ("/app/carepane"); an opaque path as it is ("blank").
  std::string_view path() const;
  bool has_opaque_path() const { return opaque_path_; }
  // Query without the "?", absent when the URL has none (empty when it is "?").
  std::optional<std::string_view> query() const;
  // Fragment without the "#", absent when the URL has none.
  std::optional<std::string_view> fragment() const;
  bool is_special() const;
  // Serialised origin: "https://app.velto.ir", or "null" for an opaque origin.
  std::string origin() const;

  // Used by the parser; offsets into href_.
  struct Parts {
    uint32_t scheme_end = 0;     // index of ':'
    uint32_t username_begin = 0, username_end = 0;
    uint32_t password_begin = 0, password_end = 0;
    uint32_t host_begin = 0, host_end = 0;
    uint32_t path_begin = 0, path_end = 0;
    uint32_t query_begin = 0;    // index after '?', 0 when absent
    uint32_t fragment_begin = 0; // index after '#', 0 when absent
  };
  Url(std::string href, Parts parts, HostKind kind, std::optional<uint16_t> port, bool opaque_path)
      : href_(std::move(href)), parts_(parts), host_kind_(kind), port_(port), opaque_path_(opaque_path) {}

 private:
  std::string href_;
  Parts parts_;
  HostKind host_kind_ = HostKind::None;
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
};

// Parses input as an absolute URL, or relative to base when one is given.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
std::optional<Url> parse(std::string_view input, std::string_view base);

// A compiled URL pattern (WHATWG URL Pattern) built from a constructor string.
class Pattern {
 public:
  // Compiles a constructor string such as "https://*.velto.ir". Absent when
  // the string is not a valid pattern.
  static std::optional<Pattern> compile(std::string_view constructor_string);
  // Compiles the way an access table wants it: a query or fragment that the text
  // leaves out or gives empty becomes "*", and so does a missing, empty or "/" path.
  static std::optional<Pattern> compile_access(std::string_view text);
  // The same two, saying why a text is refused. A regexp group is checked as
  // JavaScript checks a RegExp with the "v" flag; the few forms it accepts that
  // cannot be matched in linear time (backreferences, strings in a class) are
  // refused too. Matching a compiled pattern is linear in the address's length.
  static std::expected<Pattern, std::string> try_compile(std::string_view constructor_string);
  static std::expected<Pattern, std::string> try_compile_access(std::string_view text);

  bool test(const Url& u) const;
  bool test(std::string_view input) const;
  // The text the pattern was compiled from.
  const std::string& text() const;

  Pattern(const Pattern&);
  Pattern& operator=(const Pattern&);
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  struct Impl;

 private:
  explicit Pattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// A window-label glob: "*" matches any run of characters, the empty run
// included; every other character matches itself.
class LabelGlob {
 public:
  explicit LabelGlob(std::string_view pattern) : pattern_(pattern) {}
  bool matches(std::string_view label) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

}  // namespace url
