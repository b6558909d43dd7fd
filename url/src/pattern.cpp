// URL Pattern: the constructor-string parser, component compilation and matching.
#include <algorithm>
#include <array>

#include "detail.hpp"
#include "pattern_detail.hpp"

namespace url {
namespace {

using pattern::Options;
using pattern::Token;
using pattern::TokenType;

// Turns a URL pattern string into eight compiled components and tests URLs against them.
// ConstructorParser splits the leniently tokenized string into per-component pattern texts,
// create() fills the gaps with defaults and compiles each text through compile_component, and
// test() requires every component to match. The scheme is handled first, because whether it is
// special decides the host, path and default-port rules for the rest. Fixed text passes through a
// canonicalising callback during compilation, so it can be compared with the parts of a parsed
// URL. Failures travel up as std::expected errors, which compile() and compile_access() reduce to
// nullopt.
enum Component : size_t { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, kComponents };
using Init = std::array<std::optional<std::string>, kComponents>;

// Indexed by Component, so the order must follow the enum; compile_component uses these names in
// its error messages.
constexpr std::array<std::string_view, kComponents> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

// ---- fixed-text canonicalisation per component ----

using Result = std::optional<std::string>;

Result encode_with(std::string_view value, detail::EncodeSet set) {
  std::string out;
  detail::append_encoded(out, value, set);
  return out;
}

// Borrows the URL parser by putting the text in front of a dummy host and reading the scheme back.
// Text that cannot be a scheme makes that parse fail, which rejects the pattern.
Result canonical_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto u = parse(std::string(value) + "://dummy.invalid/");
  if (!u) return std::nullopt;
  return std::string(u->scheme());
}

// The URL parser's host state with a state override: it ends the host at the
// first character that starts a path, query or fragment and ignores the rest.
Result canonical_hostname(std::string_view value, bool special) {
  if (value.empty()) return std::string();
  std::string storage;
  std::string_view text = detail::without_tab_newline(value, storage);
  // A backslash ends the host only for special schemes. With "h/x" just "h" goes on to the host
  // parser; with "/x" nothing is left, which is an error for a special scheme and an empty host
  // otherwise.
  text = text.substr(0, text.find_first_of(special ? "/?#\\" : "/?#"));
  if (text.empty()) {
    if (special) return std::nullopt;
    return std::string();
  }
  auto host = detail::parse_host(text, !special);
  if (!host) return std::nullopt;
  return std::move(host->text);
}

Result canonical_port(std::string_view value, std::string_view protocol) {
  if (value.empty()) return std::string();
  unsigned long port = 0;
  for (unsigned char c : value) {
    if (!detail::is_ascii_digit(c)) return std::nullopt;
    port = port * 10 + (c - '0');
    // Checked after each digit, so port stays small and cannot overflow however long the text is.
    if (port > 65535) return std::nullopt;
  }
  auto def = detail::default_port(protocol);
  // A default port becomes empty text. For "http", "080" is read as 80 and yields "", while for
  // "https" it yields "80" without the leading zero.
  if (def && *def == port) return std::string();
  return std::to_string(port);
}

// Path text is resolved the way the URL parser resolves it (dot segments,
// percent-encoding), through a throwaway non-special URL.
Result canonical_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  bool leading_slash = value.front() == '/';
  // The "/." segment keeps a value that starts with "//" from being read as a host, and it
  // vanishes when the path is resolved. Text without a leading slash gets "/-" in front, removed
  // again below: "a/./b" is parsed as "x:/./-a/./b", gives the path "/-a/b" and returns "a/b".
  std::string input = "x:/.";
  if (!leading_slash) input += "/-";
  input += value;
  auto u = parse(input);
  if (!u) return std::nullopt;
  std::string_view path = u->path();
  if (!leading_slash) path.remove_prefix(std::min<size_t>(2, path.size()));
  return std::string(path);
}

// Picks the canonicaliser for one component. The lambdas capture special and protocol by value, so
// the returned callback does not depend on the arguments staying alive.
pattern::EncodingCallback callback_for(Component c, bool special, const std::string& protocol) {
  switch (c) {
    case Protocol: return canonical_protocol;
    case Username:
    case Password: return [](std::string_view v) { return encode_with(v, detail::EncodeSet::Userinfo); };
    case Hostname: return [special](std::string_view v) { return canonical_hostname(v, special); };
    case Port: return [protocol](std::string_view v) { return canonical_port(v, protocol); };
    case Pathname:
      // Dot segments are resolved only when the scheme is special; otherwise the path is just
      // percent-encoded.
      if (special) return canonical_pathname;
      return [](std::string_view v) { return encode_with(v, detail::EncodeSet::C0Control); };
    case Search: return [](std::string_view v) { return encode_with(v, detail::EncodeSet::Query); };
    case Hash:
    case kComponents: break;
  }
  return [](std::string_view v) { return encode_with(v, detail::EncodeSet::Fragment); };
}

// Parses the text into parts, canonicalising fixed text with encode, then builds the matcher. The
// two steps fail with different messages: bad pattern syntax or rejected fixed text in the first,
// a refused regular expression in the second.
std::expected<pattern::Component, std::string> compile_component(Component which, std::string_view text,
                                                                 const Options& options,
                                                                 const pattern::EncodingCallback& encode) {
  std::string name(kComponentNames[which]);
  auto parts = pattern::parse_pattern_string(text, options, encode);
  if (!parts) return std::unexpected("the " + name + " \"" + std::string(text) + "\" is not a valid pattern");
  auto component = pattern::make_component(*parts, options);
  if (!component) return std::unexpected("the " + name + "'s " + component.error());
  return component;
}

// The scheme is itself a pattern, so it is tried against each special scheme and one match is
// enough. "http{s}?" and "*" both count as special.
bool matches_special_scheme(const pattern::Component& protocol) {
  for (std::string_view scheme : kSpecialSchemes)
    if (pattern::matches(protocol, scheme)) return true;
  return false;
}

// ---- constructor string ----

enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Init, Authority and Done have no component of their own and map to kComponents, which is past
// the end of the result array. change_state excludes them before it indexes with this value.
Component component_of(State s) {
  switch (s) {
    case State::Protocol: return Protocol;
    case State::Username: return Username;
    case State::Password: return Password;
    case State::Hostname: return Hostname;
    case State::Port: return Port;
    case State::Pathname: return Pathname;
    case State::Search: return Search;
    case State::Hash: return Hash;
    default: return kComponents;
  }
}

class ConstructorParser {
 public:
  ConstructorParser(std::string_view input, std::vector<Token> tokens) : in_(input), tokens_(std::move(tokens)) {}

  std::expected<Init, std::string> run() {
    while (index_ < tokens_.size()) {
      // Reset on each turn, because rewinds and state changes set it to 0 so that the token they
      // land on is examined in the new state.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::End) {
        // The end came without a scheme separator, so the text is read again as a hash, a search
        // or a path. create() later refuses such a result, as it has no scheme.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) change_state(State::Hash, 1);
          else if (is_search_prefix()) change_state(State::Search, 1);
          else change_state(State::Pathname, 0);
          index_ += increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set(State::Hostname);
          index_ += increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      // Tokens inside braces cannot separate components: the '/' in "{/a}?" does not start a path.
      // Depth counts nested braces too.
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      if (tokens_[index_].type == TokenType::Open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (!dispatch()) return std::unexpected(error_);
      index_ += increment_;
    }
    // A host without a port means the default port, held as empty text. Left unset, it would be
    // widened to "*" in create().
    if (result_[Hostname] && !result_[Port]) result_[Port] = "";
    return std::move(result_);
  }

 private:
  // Lookahead past the end yields the last token, End. This relies on the tokenizer appending one
  // even for empty input, so back() is valid.
  const Token& safe_token(size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }
  bool is_plain_char(size_t i, char value) const {
    const Token& t = safe_token(i);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }
  bool is_char(char value) const { return is_plain_char(index_, value); }
  // An unescaped '?' is also the optional modifier. After a name, group, regexp or '*' it belongs
  // to that item, so "/:id?" has no search part while "/a?b" does. An escaped "\?" starts a search
  // in either position.
  bool is_search_prefix() const {
    if (is_char('?')) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    TokenType prev = safe_token(index_ - 1).type;
    return !(prev == TokenType::Name || prev == TokenType::Regexp || prev == TokenType::Close ||
             prev == TokenType::Asterisk);
  }
  bool is_hash_prefix() const { return is_char('#'); }
  bool is_pathname_start() const { return is_char('/'); }

  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }
  // Cuts the source text by byte offsets, so escapes and braces are kept for the strict parse
  // later. It reads the current index_ and component_start_ and must run before either moves.
  std::string component_string() const {
    size_t begin = safe_token(component_start_).index, end = tokens_[index_].index;
    return std::string(in_.substr(begin, end - begin));
  }

  // Stores the component being left, fills in those that were jumped over, then enters next after
  // skipping its separator tokens.
  void change_state(State next, size_t skip) {
    if (state_ != State::Init && state_ != State::Authority && state_ != State::Done)
      result_[component_of(state_)] = component_string();
    if (state_ != State::Init && next != State::Done) {
      bool before_host = state_ == State::Protocol || state_ == State::Authority || state_ == State::Username ||
                         state_ == State::Password;
      bool after_host = next == State::Port || next == State::Pathname || next == State::Search || next == State::Hash;
      if (before_host && after_host && !result_[Hostname]) result_[Hostname] = "";
      bool before_path = before_host || state_ == State::Hostname || state_ == State::Port;
      if (before_path && (next == State::Search || next == State::Hash) && !result_[Pathname])
        result_[Pathname] = protocol_is_special_ ? "/" : "";
      bool before_search = before_path || state_ == State::Pathname;
      if (before_search && next == State::Hash && !result_[Search]) result_[Search] = "";
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  // Must run while component_start_ still points at the scheme, so dispatch() calls it before
  // change_state. A scheme that does not compile ends the run through error_.
  bool compute_protocol_is_special() {
    auto protocol = compile_component(Protocol, component_string(), Options{}, canonical_protocol);
    if (!protocol) {
      error_ = protocol.error();
      return false;
    }
    protocol_is_special_ = matches_special_scheme(*protocol);
    return true;
  }

  bool dispatch() {
    switch (state_) {
      case State::Init:
        // Only a ':' that did not begin a name counts. In "data:foo" the tokenizer takes ":foo" as
        // a name, so no scheme is found; "data\:foo" does have one.
        if (is_char(':')) rewind_and_set(State::Protocol);
        break;
      case State::Protocol:
        if (is_char(':')) {
          if (!compute_protocol_is_special()) return false;
          State next = State::Pathname;
          size_t skip = 1;
          // "//" leads to an authority for any scheme. Without it, only a special scheme expects a
          // host, and other schemes go straight to the path.
          if (is_plain_char(index_ + 1, '/') && is_plain_char(index_ + 2, '/')) {
            next = State::Authority;
            skip = 3;
          } else if (protocol_is_special_) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      case State::Authority:
        if (is_char('@')) rewind_and_set(State::Username);
        else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) rewind_and_set(State::Hostname);
        break;
      case State::Username:
        if (is_char(':')) change_state(State::Password, 1);
        else if (is_char('@')) change_state(State::Hostname, 1);
        break;
      case State::Password:
        if (is_char('@')) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // Colons within brackets are part of an IPv6 address, so only one at depth 0 starts the
        // port.
        if (is_char('[')) ++ipv6_depth_;
        else if (is_char(']')) --ipv6_depth_;
        else if (is_char(':') && ipv6_depth_ == 0) change_state(State::Port, 1);
        else if (is_pathname_start()) change_state(State::Pathname, 0);
        else if (is_search_prefix()) change_state(State::Search, 1);
        else if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Port:
        if (is_pathname_start()) change_state(State::Pathname, 0);
        else if (is_search_prefix()) change_state(State::Search, 1);
        else if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Pathname:
        if (is_search_prefix()) change_state(State::Search, 1);
        else if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return true;
  }

  std::string_view in_;
  std::vector<Token> tokens_;
  Init result_;
  State state_ = State::Init;
  size_t index_ = 0, increment_ = 1, component_start_ = 0;
  int group_depth_ = 0, ipv6_depth_ = 0;
  bool protocol_is_special_ = false;
  std::string error_;
};

std::expected<Init, std::string> parse_constructor_string(std::string_view input) {
  auto tokens = pattern::tokenize(input, pattern::Policy::Lenient);
  if (!tokens) return std::unexpected("the pattern cannot be split into tokens");
  return ConstructorParser(input, std::move(*tokens)).run();
}

// Also accepts an opening brace or a backslash before the bracket, since this is pattern text and
// not yet a plain host.
bool is_ipv6_hostname(std::string_view h) {
  return h.starts_with('[') || h.starts_with("{[") || h.starts_with("\\[");
}

}  // namespace

struct Pattern::Impl {
  std::string text;
  std::array<pattern::Component, kComponents> components;
};

namespace {

// Takes the split texts and compiles them in enum order. The first component that fails ends the
// work and supplies the error.
std::expected<Pattern::Impl, std::string> create(std::string text, Init init) {
  // A constructor string needs a scheme: there is no base to resolve it against.
  if (!init[Protocol]) return std::unexpected("the pattern has no scheme, and there is no base address");
  for (auto& component : init)
    if (!component) component = "*";
  auto def = detail::default_port(*init[Protocol]);
  // Port "443" with "https" becomes empty, as test() passes empty text for a URL without a port.
  // The comparison uses the scheme's pattern text as written.
  if (def && *init[Port] == std::to_string(*def)) init[Port] = "";

  Pattern::Impl impl;
  impl.text = std::move(text);
  auto protocol = compile_component(Protocol, *init[Protocol], Options{}, canonical_protocol);
  if (!protocol) return std::unexpected(protocol.error());
  impl.components[Protocol] = std::move(*protocol);
  // Needed before the loop, because the path options and the callbacks depend on it.
  bool special = matches_special_scheme(impl.components[Protocol]);
  for (size_t c = Username; c < kComponents; ++c) {
    Options options;
    // The delimiter bounds what a plain ":name" may match: one label in a host, one segment in a
    // special path. The path's prefix option also ties a '/' to the name that follows it, so
    // "/:id?" makes the slash optional as well.
    if (c == Hostname) options = Options{".", ""};
    if (c == Pathname && special) options = Options{"/", "/"};
    pattern::EncodingCallback encode = callback_for(static_cast<Component>(c), special, *init[Protocol]);
    if (c == Hostname && is_ipv6_hostname(*init[Hostname])) {
      // Fixed text may be just a piece of the address, which the host parser could not take.
      // Characters are only checked and lowered: "[FE80" becomes "[fe80", and a '.' rejects the
      // pattern.
      encode = [](std::string_view v) -> Result {
        std::string out;
        for (char ch : v) {
          if (!detail::is_ascii_hex(ch) && ch != '[' && ch != ']' && ch != ':') return std::nullopt;
          out += detail::ascii_lower(ch);
        }
        return out;
      };
    }
    auto compiled = compile_component(static_cast<Component>(c), *init[c], options, encode);
    if (!compiled) return std::unexpected(compiled.error());
    impl.components[c] = std::move(*compiled);
  }
  return impl;
}

bool component_matches(const pattern::Component& component, std::string_view value) {
  return pattern::matches(component, value);
}

}  // namespace

std::expected<Pattern, std::string> Pattern::try_compile(std::string_view constructor_string) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::unexpected(init.error());
  auto impl = create(std::string(constructor_string), std::move(*init));
  if (!impl) return std::unexpected(impl.error());
  return Pattern(std::make_shared<const Impl>(std::move(*impl)));
}

std::expected<Pattern, std::string> Pattern::try_compile_access(std::string_view text) {
  auto init = parse_constructor_string(text);
  if (!init) return std::unexpected(init.error());
  auto& i = *init;
  if (!i[Search] || i[Search]->empty()) i[Search] = "*";
  if (!i[Hash] || i[Hash]->empty()) i[Hash] = "*";
  if (!i[Pathname] || i[Pathname]->empty() || *i[Pathname] == "/") i[Pathname] = "*";
  auto impl = create(std::string(text), std::move(i));
  if (!impl) return std::unexpected(impl.error());
  return Pattern(std::make_shared<const Impl>(std::move(*impl)));
}

std::optional<Pattern> Pattern::compile(std::string_view constructor_string) {
  auto p = try_compile(constructor_string);
  if (!p) return std::nullopt;
  return std::move(*p);
}

std::optional<Pattern> Pattern::compile_access(std::string_view text) {
  auto p = try_compile_access(text);
  if (!p) return std::nullopt;
  return std::move(*p);
}

// Stops at the first component that does not match. A missing port, query or fragment is compared
// as empty text, which "*" also accepts.
bool Pattern::test(const Url& u) const {
  const auto& re = impl_->components;
  std::string port = u.port() ? std::to_string(*u.port()) : std::string();
  return component_matches(re[Protocol], u.scheme()) && component_matches(re[Username], u.username()) &&
         component_matches(re[Password], u.password()) && component_matches(re[Hostname], u.host()) &&
         component_matches(re[Port], port) && component_matches(re[Pathname], u.path()) &&
         component_matches(re[Search], u.query().value_or("")) &&
         component_matches(re[Hash], u.fragment().value_or(""));
}

// Input that does not parse as a URL matches no pattern.
bool Pattern::test(std::string_view input) const {
  auto u = parse(input);
  return u && test(*u);
}

const std::string& Pattern::text() const { return impl_->text; }

Pattern::Pattern(const Pattern&) = default;
Pattern& Pattern::operator=(const Pattern&) = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

}  // namespace url
