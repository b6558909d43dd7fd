// The URL parser's state machine and the serialiser that turns its record into
// one string with component offsets.
#include <algorithm>
#include <optional>
#include <string>

#include "detail.hpp"

namespace url {
namespace {

using detail::EncodeSet;
using detail::Host;

// Turns a URL string, with an optional base, into a Url. parse trims the input, Parser walks it
// state by state and fills a Record, and serialize joins the Record into one string and notes
// where the components lie. The states share the cursor p_ and buffer_, where text waits until the
// character that ends it shows what it was. Components are encoded on their way into the Record,
// so serialize can join them as they stand. A base is first turned back into a Record, from which
// the states for relative input copy.
struct Record {
  std::string scheme;
  std::string username, password;
  Host host;  // kind None: null host
  std::optional<uint16_t> port;
  std::string path;  // "/a/b" for segments ["a","b"]; the text itself when opaque
  bool opaque = false;
  std::optional<std::string> query, fragment;
  bool is_special = false;
  bool special() const { return is_special; }
  void set_scheme(std::string s) {
    scheme = std::move(s);
    is_special = detail::is_special_scheme(scheme);
  }
};

// The parts of a Url are already encoded, so what relative input takes over from the base goes
// into the result without a second encoding.
Record record_of(const Url& u) {
  Record r;
  r.set_scheme(std::string(u.scheme()));
  r.username = u.username();
  r.password = u.password();
  r.host = Host{u.host_kind(), std::string(u.host())};
  r.port = u.port();
  r.path = u.path();
  r.opaque = u.has_opaque_path();
  if (auto q = u.query()) r.query = std::string(*q);
  if (auto f = u.fragment()) r.fragment = std::string(*f);
  return r;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && s[1] == ':';
}
// The letter must be a whole segment: "C:/x" and "C|" count, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  auto dot = [](std::string_view part) { return part == "." || part == "%2e" || part == "%2E"; };
  // Four characters can only be one plain dot and one escaped dot, in either order: ".%2e" or
  // "%2e.".
  if (s.size() == 4) return (dot(s.substr(0, 1)) && dot(s.substr(1))) || (dot(s.substr(0, 3)) && dot(s.substr(3)));
  if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3));
  return false;
}

// The first segment of a path held as "/a/b".
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  size_t next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}
// Each segment has one "/" before it, so counting slashes counts segments.
size_t segment_count(std::string_view path) {
  size_t n = 0;
  for (char c : path) n += c == '/';
  return n;
}

// Drops the last segment: "/a/b" becomes "/a", and "/a" becomes empty. A file path that is only a
// drive, such as "/C:", is kept, so ".." cannot climb above the drive.
void shorten_path(Record& r) {
  if (r.scheme == "file" && segment_count(r.path) == 1 && is_normalized_windows_drive_letter(first_segment(r.path)))
    return;
  size_t last = r.path.rfind('/');
  if (last != std::string::npos) r.path.erase(last);
}

// Strips leading and trailing C0 controls and spaces and removes tabs and newlines.
std::string_view preprocess(std::string_view input, std::string& storage) {
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  // The result views either input or storage, so both must outlive whatever reads it.
  return detail::without_tab_newline(input.substr(begin, end - begin), storage);
}

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment
};

// State machine with one cursor. run moves p_ forward after each step, so a state that wants its
// character read again by the next state first does --p_. A step that returns false ends the parse
// as a failure.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {
    if (base_) base_record_ = record_of(*base_);
  }

  std::optional<Record> run() {
    for (p_ = 0;; ++p_) {
      if (!step()) return std::nullopt;
      // Testing after the step gives the states one look at the end of input (kEof). A state that
      // steps back there puts p_ below the size, so the next state sees the end as well. The cast
      // matters because p_ can be -1, which would be huge as an unsigned number.
      if (p_ >= static_cast<long>(in_.size())) break;
    }
    return std::move(url_);
  }

 private:
  static constexpr int kEof = -1;
  int c() const { return p_ < static_cast<long>(in_.size()) ? static_cast<unsigned char>(in_[p_]) : kEof; }
  std::string_view remaining() const {
    return p_ + 1 < static_cast<long>(in_.size()) ? std::string_view(in_).substr(p_ + 1) : std::string_view();
  }
  bool special() const { return url_.special(); }
  // A backslash separates like a slash, but only in special schemes; elsewhere it is ordinary
  // text. The answer thus depends on url_ having its scheme set.
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }
  bool ends_authority(int ch) const { return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\'); }

  void copy_authority_from_base() {
    url_.username = base_record_.username;
    url_.password = base_record_.password;
    url_.host = base_record_.host;
    url_.port = base_record_.port;
  }

  bool step();
  bool scheme_start();
  bool scheme();
  bool no_scheme();
  void relative();
  bool authority();
  bool host();
  bool port();
  void file();
  void file_slash();
  bool file_host();
  void path_start();
  void path();
  void opaque_path();
  void query();

  std::string_view in_;
  const Url* base_;
  Record base_record_;
  Record url_;
  State state_ = State::SchemeStart;
  // A state that fills the buffer has to clear it before another state starts collecting. The
  // exception is a drive letter passed from file_host to path.
  std::string buffer_;
  long p_ = 0;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

bool Parser::step() {
  int ch = c();
  switch (state_) {
    case State::SchemeStart: return scheme_start();
    case State::Scheme: return scheme();
    case State::NoScheme: return no_scheme();
    case State::SpecialRelativeOrAuthority:
      if (ch == '/' && remaining().starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        --p_;
      }
      return true;
    case State::PathOrAuthority:
      // The slash after the colon is already consumed. A second one starts an authority; otherwise
      // "x:/y" goes on as the path "/y", whose slash path() writes itself.
      if (ch == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --p_;
      }
      return true;
    case State::Relative: relative(); return true;
    case State::RelativeSlash:
      if (special() && (ch == '/' || ch == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (ch == '/') {
        state_ = State::Authority;
      } else {
        copy_authority_from_base();
        state_ = State::Path;
        --p_;
      }
      return true;
    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (ch == '/' && remaining().starts_with('/')) ++p_;
      else --p_;
      return true;
    case State::SpecialAuthorityIgnoreSlashes:
      if (ch != '/' && ch != '\\') {
        state_ = State::Authority;
        --p_;
      }
      return true;
    case State::Authority: return authority();
    case State::Host: return host();
    case State::Port: return port();
    case State::File: file(); return true;
    case State::FileSlash: file_slash(); return true;
    case State::FileHost: return file_host();
    case State::PathStart: path_start(); return true;
    case State::Path: path(); return true;
    case State::OpaquePath: opaque_path(); return true;
    case State::Query: query(); return true;
    case State::Fragment:
      // The fragment runs to the end of the input.
      if (ch != kEof) {
        detail::append_encoded(*url_.fragment, in_.substr(p_), EncodeSet::Fragment);
        // Puts the cursor on the last character, so that run's increment lands on the end of
        // input.
        p_ = static_cast<long>(in_.size()) - 1;
      }
      return true;
  }
  return false;
}

bool Parser::scheme_start() {
  int ch = c();
  if (ch != kEof && detail::is_ascii_alpha(ch)) {
    buffer_ += detail::ascii_lower(static_cast<char>(ch));
    state_ = State::Scheme;
  } else {
    state_ = State::NoScheme;
    --p_;
  }
  return true;
}

bool Parser::scheme() {
  int ch = c();
  if (ch != kEof && (detail::is_ascii_alpha(ch) || detail::is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
    buffer_ += detail::ascii_lower(static_cast<char>(ch));
    return true;
  }
  if (ch == ':') {
    url_.set_scheme(std::move(buffer_));
    buffer_.clear();
    // "file" is tested first because it is special too, and the branches below would otherwise
    // take it.
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special() && base_ && base_record_.scheme == url_.scheme) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++p_;
    } else {
      // With no slash after the colon the rest is opaque text, as in "mailto:a".
      url_.opaque = true;
      state_ = State::OpaquePath;
    }
    return true;
  }
  buffer_.clear();
  state_ = State::NoScheme;
  // The text was not a scheme after all. Reading restarts at the first character, since run raises
  // -1 to 0: "foo/bar" is collected up to the "/" and then read again as a relative reference.
  p_ = -1;
  return true;
}

bool Parser::no_scheme() {
  int ch = c();
  // A base with an opaque path accepts nothing but a fragment: "#x" against "about:blank" works,
  // while "x" or empty input fails. Without a base, input that has no scheme fails.
  if (!base_ || (base_record_.opaque && ch != '#')) return false;
  if (base_record_.opaque && ch == '#') {
    url_.set_scheme(base_record_.scheme);
    url_.path = base_record_.path;
    url_.opaque = true;
    url_.query = base_record_.query;
    url_.fragment = "";
    state_ = State::Fragment;
  } else {
    state_ = base_record_.scheme != "file" ? State::Relative : State::File;
    --p_;
  }
  return true;
}

// Starts from the base and replaces from the first part that the input gives. Empty input keeps
// path and query but not the fragment, "?q" replaces the query, and "c" against "/a/b" gives
// "/a/c".
void Parser::relative() {
  int ch = c();
  url_.set_scheme(base_record_.scheme);
  if (ch == '/' || (special() && ch == '\\')) {
    state_ = State::RelativeSlash;
    return;
  }
  copy_authority_from_base();
  url_.path = base_record_.path;
  url_.query = base_record_.query;
  if (ch == '?') {
    url_.query = "";
    state_ = State::Query;
  } else if (ch == '#') {
    url_.fragment = "";
    state_ = State::Fragment;
  } else if (ch != kEof) {
    url_.query.reset();
    shorten_path(url_);
    state_ = State::Path;
    --p_;
  }
}

// Collects text until "@" or the end of the authority. Text before an "@" is credentials, and text
// after the last "@" is handed back for host to read.
bool Parser::authority() {
  int ch = c();
  if (ch == '@') {
    // A further "@" shows that the previous one belonged to the credentials. "a@b@h" gives the
    // username "a%40b"; the Userinfo set leaves "%" alone, so the "%40" is not encoded again.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (unsigned char b : buffer_) {
      // Only the first ":" splits username from password. Later ones are encoded, so "a:b:c@" has
      // the password "b%3Ac".
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      detail::append_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::Userinfo);
    }
    buffer_.clear();
  } else if (ends_authority(ch)) {
    if (at_sign_seen_ && buffer_.empty()) return false;
    // Goes back to the first character after the last "@", or to the start of the authority. The
    // buffer holds unencoded input, so its size is the distance; the extra 1 makes up for run's
    // increment.
    p_ -= static_cast<long>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::Host;
  } else {
    size_t end = static_cast<size_t>(p_);
    while (end < in_.size() && in_[end] != '@' && !ends_authority(static_cast<unsigned char>(in_[end]))) ++end;
    buffer_.append(in_, static_cast<size_t>(p_), end - static_cast<size_t>(p_));
    p_ = static_cast<long>(end) - 1;
  }
  return true;
}

bool Parser::host() {
  int ch = c();
  // Inside brackets a colon belongs to an IPv6 address and does not start a port.
  if (ch == ':' && !inside_brackets_) {
    if (buffer_.empty()) return false;
    auto h = detail::parse_host(buffer_, !special());
    if (!h) return false;
    url_.host = std::move(*h);
    buffer_.clear();
    state_ = State::Port;
  } else if (ends_authority(ch)) {
    --p_;
    if (special() && buffer_.empty()) return false;
    if (buffer_.empty()) {
      url_.host = Host{HostKind::Empty, {}};
    } else {
      auto h = detail::parse_host(buffer_, !special());
      if (!h) return false;
      url_.host = std::move(*h);
    }
    buffer_.clear();
    state_ = State::PathStart;
  } else {
    size_t end = static_cast<size_t>(p_);
    for (; end < in_.size(); ++end) {
      unsigned char b = static_cast<unsigned char>(in_[end]);
      if ((b == ':' && !inside_brackets_) || ends_authority(b)) break;
      if (b == '[') inside_brackets_ = true;
      if (b == ']') inside_brackets_ = false;
    }
    buffer_.append(in_, static_cast<size_t>(p_), end - static_cast<size_t>(p_));
    p_ = static_cast<long>(end) - 1;
  }
  return true;
}

bool Parser::port() {
  int ch = c();
  if (ch != kEof && detail::is_ascii_digit(ch)) {
    buffer_ += static_cast<char>(ch);
    return true;
  }
  if (!ends_authority(ch)) return false;
  if (!buffer_.empty()) {
    unsigned long value = 0;
    for (char d : buffer_) {
      value = value * 10 + static_cast<unsigned>(d - '0');
      // The limit is tested at every digit, so a long number cannot overflow, while leading zeros
      // do no harm: "00080" is 80.
      if (value > 65535) return false;
    }
    auto def = detail::default_port(url_.scheme);
    if (def && *def == value) url_.port.reset();
    else url_.port = static_cast<uint16_t>(value);
    buffer_.clear();
  }
  state_ = State::PathStart;
  --p_;
  return true;
}

void Parser::file() {
  int ch = c();
  url_.set_scheme("file");
  url_.host = Host{HostKind::Empty, {}};
  if (ch == '/' || ch == '\\') {
    state_ = State::FileSlash;
  } else if (base_ && base_record_.scheme == "file") {
    url_.host = base_record_.host;
    url_.path = base_record_.path;
    url_.query = base_record_.query;
    if (ch == '?') {
      url_.query = "";
      state_ = State::Query;
    } else if (ch == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    } else if (ch != kEof) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(std::string_view(in_).substr(p_))) shorten_path(url_);
      else url_.path.clear();
      state_ = State::Path;
      --p_;
    }
  } else {
    state_ = State::Path;
    --p_;
  }
}

void Parser::file_slash() {
  int ch = c();
  if (ch == '/' || ch == '\\') {
    state_ = State::FileHost;
    return;
  }
  if (base_ && base_record_.scheme == "file") {
    url_.host = base_record_.host;
    if (!starts_with_windows_drive_letter(std::string_view(in_).substr(p_)) &&
        is_normalized_windows_drive_letter(first_segment(base_record_.path))) {
      url_.path += '/';
      url_.path += first_segment(base_record_.path);
    }
  }
  state_ = State::Path;
  --p_;
}

bool Parser::file_host() {
  int ch = c();
  if (!(ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#')) {
    buffer_ += static_cast<char>(ch);
    return true;
  }
  --p_;
  if (is_windows_drive_letter(buffer_)) {
    // The buffer is kept: it becomes the first path segment.
    state_ = State::Path;
  } else if (buffer_.empty()) {
    url_.host = Host{HostKind::Empty, {}};
    state_ = State::PathStart;
  } else {
    auto h = detail::parse_host(buffer_, false);
    if (!h) return false;
    if (h->text == "localhost") h = Host{HostKind::Empty, {}};
    url_.host = std::move(*h);
    buffer_.clear();
    state_ = State::PathStart;
  }
  return true;
}

void Parser::path_start() {
  int ch = c();
  if (special()) {
    state_ = State::Path;
    if (ch != '/' && ch != '\\') --p_;
  } else if (ch == '?') {
    url_.query = "";
    state_ = State::Query;
  } else if (ch == '#') {
    url_.fragment = "";
    state_ = State::Fragment;
  } else if (ch != kEof) {
    state_ = State::Path;
    if (ch != '/') --p_;
  }
}

// Collects one encoded segment in buffer_ and, at a separator or the end, adds it to the path or
// resolves it as a dot segment. The buffer may already hold a drive letter from file_host.
void Parser::path() {
  int ch = c();
  bool slash = is_slash(ch);
  if (!(ch == kEof || slash || ch == '?' || ch == '#')) {
    // Take the rest of the segment in one go.
    size_t end = static_cast<size_t>(p_);
    while (end < in_.size() && !is_slash(static_cast<unsigned char>(in_[end])) && in_[end] != '?' && in_[end] != '#')
      ++end;
    detail::append_encoded(buffer_, in_.substr(p_, end - p_), EncodeSet::Path);
    p_ = static_cast<long>(end) - 1;
    return;
  }
  if (is_double_dot(buffer_)) {
    shorten_path(url_);
    // A closing ".." or "." still leaves a slash: "/a/b/.." gives "/a/" and "/a/." gives "/a/". If
    // a slash follows, the next segment brings its own.
    if (!slash) url_.path += '/';
  } else if (is_single_dot(buffer_) && !slash) {
    url_.path += '/';
  } else if (!is_single_dot(buffer_)) {
    // Only the first segment of a file path can be a drive, and "C|" is rewritten to "C:" so that
    // shorten_path recognises it later.
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
    url_.path += '/';
    url_.path += buffer_;
  }
  buffer_.clear();
  if (ch == '?') {
    url_.query = "";
    state_ = State::Query;
  } else if (ch == '#') {
    url_.fragment = "";
    state_ = State::Fragment;
  }
}

void Parser::opaque_path() {
  int ch = c();
  if (ch == '?') {
    url_.query = "";
    state_ = State::Query;
  } else if (ch == '#') {
    url_.fragment = "";
    state_ = State::Fragment;
  } else if (ch == ' ') {
    // A space before a query or fragment is encoded, so that the path never ends in a bare space.
    std::string_view rest = remaining();
    url_.path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
  } else if (ch != kEof) {
    // Stops at a space as well, so that each space is judged by what follows it. Of two spaces
    // before "?" only the second becomes "%20".
    size_t end = static_cast<size_t>(p_);
    while (end < in_.size() && in_[end] != '?' && in_[end] != '#' && in_[end] != ' ') ++end;
    detail::append_encoded(url_.path, in_.substr(p_, end - p_), EncodeSet::C0Control);
    p_ = static_cast<long>(end) - 1;
  }
}

void Parser::query() {
  int ch = c();
  if (ch == '#') {
    url_.fragment = "";
    state_ = State::Fragment;
  } else if (ch != kEof) {
    // Input is UTF-8, so encoding the query byte by byte as it is read is the
    // same as buffering it and encoding at the end.
    size_t end = std::min(in_.find('#', static_cast<size_t>(p_)), in_.size());
    detail::append_encoded(*url_.query, in_.substr(p_, end - p_),
                           special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    p_ = static_cast<long>(end) - 1;
  }
}

// The cast may cut a huge size short, but serialize refuses such a string at its end, before the
// offsets are used.
uint32_t at(const std::string& s) { return static_cast<uint32_t>(s.size()); }

std::optional<Url> serialize(Record r) {
  Url::Parts parts;
  std::string href;
  href.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.text.size() + r.path.size() +
               (r.query ? r.query->size() : 0) + (r.fragment ? r.fragment->size() : 0) + 16);
  href += r.scheme;
  parts.scheme_end = at(href);
  href += ':';
  if (r.host.kind != HostKind::None) {
    href += "//";
    parts.username_begin = at(href);
    href += r.username;
    parts.username_end = at(href);
    if (!r.password.empty()) href += ':';
    parts.password_begin = at(href);
    href += r.password;
    parts.password_end = at(href);
    if (!r.username.empty() || !r.password.empty()) href += '@';
    parts.host_begin = at(href);
    href += r.host.text;
    parts.host_end = at(href);
    // The port has no offsets of its own. It lies between host_end and path_begin, and its value
    // is passed to the Url separately.
    if (r.port) {
      href += ':';
      href += std::to_string(*r.port);
    }
  } else {
    parts.username_begin = parts.username_end = parts.password_begin = parts.password_end = parts.host_begin =
        parts.host_end = at(href);
    // Without a host, a path such as "//p" would be read as an authority when the result is parsed
    // again. The "/." in front prevents that, and path_begin is taken after it, so it is not part
    // of the path.
    if (!r.opaque && r.path.starts_with("//")) href += "/.";
  }
  parts.path_begin = at(href);
  href += r.path;
  parts.path_end = at(href);
  if (r.query) {
    href += '?';
    // The scheme and ":" come before this point, so the offset of a present query, even an empty
    // one, cannot be 0, the mark for absent.
    parts.query_begin = at(href);
    href += *r.query;
  }
  if (r.fragment) {
    href += '#';
    parts.fragment_begin = at(href);
    href += *r.fragment;
  }
  // Offsets are 32-bit; nothing a browser can address comes near that.
  if (href.size() > UINT32_MAX) return std::nullopt;
  return Url(std::move(href), parts, r.host.kind, r.port, r.opaque);
}

}  // namespace

namespace detail {

// Most inputs hold no tab or newline, so the copy is made only when one does.
std::string_view without_tab_newline(std::string_view input, std::string& storage) {
  auto is_tab_newline = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
  if (std::none_of(input.begin(), input.end(), is_tab_newline)) return input;
  storage.reserve(input.size());
  for (char c : input)
    if (!is_tab_newline(c)) storage += c;
  return storage;
}

}  // namespace detail

std::optional<Url> parse(std::string_view input, const Url* base) {
  // Declared before the parser because the parser keeps only a view, which may point into this
  // string.
  std::string storage;
  Parser parser(preprocess(input, storage), base);
  auto record = parser.run();
  if (!record) return std::nullopt;
  return serialize(std::move(*record));
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  // The base must parse even when the input is absolute and would not need it.
  auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, &*base_url);
}

}  // namespace url
