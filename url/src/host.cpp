// Host parsing: IPv6 and IPv4 literals, opaque hosts of non-special schemes, and
// domains through UTS #46 processing (ICU).
#include <unicode/uidna.h>

#include <array>

#include "detail.hpp"

namespace url::detail {
namespace {

// Turns the host text of a URL into its serialised form and kind, or refuses it. parse_host picks
// the route: brackets mean IPv6, the host of a non-special scheme stays opaque, and the rest is
// percent-decoded and brought to ASCII by domain_to_ascii. Only that ASCII form is checked for
// forbidden characters and for a numeric last label, which sends it on to parse_ipv4. The helpers
// share no state but the ICU processor, which is opened on first use.
bool is_forbidden_host_cp(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// "%" is refused because the domain has already been decoded once: "%2541" arrives here as "%41",
// and what is left of an escape may not stay in a domain name.
bool is_forbidden_domain_cp(unsigned char c) {
  return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----

using Ipv6 = std::array<uint16_t, 8>;

int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Reads the dotted IPv4 tail of an IPv6 address into pieces 6 and 7 (or wherever
// piece_index points). Returns false on any malformed part.
bool parse_ipv6_ipv4_tail(std::string_view in, size_t& p, Ipv6& address, size_t& piece_index) {
  // The tail fills two pieces, so it can start no later than piece 6.
  if (piece_index > 6) return false;
  int numbers_seen = 0;
  while (p < in.size()) {
    int value = -1;
    if (numbers_seen > 0) {
      if (in[p] == '.' && numbers_seen < 4) ++p;
      else return false;
    }
    if (p >= in.size() || !is_ascii_digit(in[p])) return false;
    while (p < in.size() && is_ascii_digit(in[p])) {
      int number = in[p] - '0';
      // A value of -1 means no digit has been read yet. A digit after a leading zero is refused,
      // so "0" passes and "01" fails.
      if (value == -1) value = number;
      else if (value == 0) return false;
      else value = value * 10 + number;
      if (value > 255) return false;
      ++p;
    }
    // Two decimal numbers share one piece: 127 and 0 give 0x7F00, then 0 and 1 give 0x0001. The
    // index therefore moves on only after the second and the fourth number.
    address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  return numbers_seen == 4;
}

// Fills the pieces from the left and remembers in compress the index just after a "::". When the
// text has ended, the pieces read after that point are moved to the right end. Without a "::"
// there must be exactly eight pieces.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  if (p < in.size() && in[p] == ':') {
    if (in.size() < 2 || in[1] != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (p < in.size()) {
    if (piece_index == 8) return std::nullopt;
    if (in[p] == ':') {
      // A second "::" is refused, since it would be unclear how many zeros each one stands for.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // Reads four hex digits at most. A fifth one is neither "." nor ":" and fails the checks
    // below.
    while (length < 4 && p < in.size() && is_ascii_hex(in[p])) {
      value = value * 0x10 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (!parse_ipv6_ipv4_tail(in, p, address, piece_index)) return std::nullopt;
      break;
    }
    if (p < in.size() && in[p] == ':') {
      ++p;
      // A single ":" at the end is refused, while "1::" passes because its second colon is still
      // to be read.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // For "::1" compress is 1 and piece_index is 2, so one piece has to move: address[1] is
    // swapped with address[7]. The zeros swapped back fill the gap.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) { best_start = i; best_len = j - i; }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A piece printed before the run has already added its own ":", so one more makes "::". At
      // index 0 nothing stands before it and both are written.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int n = 0;
    unsigned v = address[i];
    // Digits come out lowest first and are then added in reverse. The do loop runs at least once,
    // so a zero piece prints as "0".
    do { buf[n++] = digits[v & 0xF]; v >>= 4; } while (v != 0);
    while (n > 0) out += buf[--n];
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ----

// Value of one dotted part, saturated above 2^32 so that overflow still fails later.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  // An empty part fails, and so "1..2" is not an address.
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x10" is 16, "010" is 8 and "08" fails. A bare "0x" leaves no digits and counts as 0, while a
  // lone "0" stays decimal.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (unsigned char c : in) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    else if (is_ascii_digit(c) && c - '0' < static_cast<int>(radix)) digit = c - '0';
    else return std::nullopt;
    value = value * radix + digit;
    // Clamping at every digit also keeps the 64-bit product from wrapping on a very long number.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// Decides whether the host must be an IPv4 address, looking only at the last label and allowing
// one trailing dot. Once this says yes, a failure in parse_ipv4 refuses the host; it does not fall
// back to a domain.
bool ends_in_a_number(std::string_view in) {
  if (!in.empty() && in.back() == '.') {
    in.remove_suffix(1);
    if (in.find('.') == std::string_view::npos && in.empty()) return false;
  }
  size_t dot = in.rfind('.');
  std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (unsigned char c : last) digits = digits && is_ascii_digit(c);
  // All digits is enough even where the number is malformed: "a.09" counts as numeric here, and
  // parse_ipv4 then refuses it.
  if (digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view in) {
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t dot = in.find('.', start);
    std::string_view part = in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---- domains ----

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// One UTS #46 processor for the process: ICU documents it as immutable and
// safe to share between threads once opened.
const UIDNA* uts46() {
  // A failed open is remembered as well: later calls get null again, and uts46_to_ascii then
  // refuses the domain.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// CheckHyphens and VerifyDnsLength are off for URLs, so these findings do not fail a host.
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An A-label must stand for a label that needs one: not empty, not pure ASCII,
// and not itself starting with "xn--" (which the ignored hyphen checks would let through).
bool a_label_is_sound(const UIDNA* idna, std::string_view label) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string unicode(label.size() * 4 + 16, '\0');
  int32_t n = uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<int32_t>(label.size()), unicode.data(),
                                       static_cast<int32_t>(unicode.size()), &info, &status);
  // A buffer that is too small also counts as a failure status here, so the label is refused and
  // not cut short.
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
  unicode.resize(static_cast<size_t>(n));
  return !unicode.empty() && !is_ascii(unicode) && !starts_with_xn(unicode);
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // ICU counts in int32_t; no host comes anywhere near that.
  if (idna == nullptr || domain.size() > (1u << 24)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt runs with a buffer that
      // fits.
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    break;
  }
  // The "<=" lets the empty label after a trailing dot be visited. When no dot is left, start
  // becomes size + 1 and the loop ends.
  for (size_t start = 0; start <= out.size();) {
    size_t dot = out.find('.', start);
    if (dot == std::string::npos) dot = out.size();
    std::string_view label = std::string_view(out).substr(start, dot - start);
    if (starts_with_xn(label) && !a_label_is_sound(idna, label)) return std::nullopt;
    start = dot + 1;
  }
  return out;
}

// Plain ASCII without an "xn--" label only needs lowercasing, so ICU is skipped. An "xn--" label
// is ASCII too, but its encoded text still has to be checked.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain)) {
    bool has_xn = false;
    for (size_t start = 0; start <= domain.size();) {
      size_t dot = domain.find('.', start);
      if (dot == std::string_view::npos) dot = domain.size();
      has_xn = has_xn || starts_with_xn(domain.substr(start, dot - start));
      start = dot + 1;
    }
    if (!has_xn) {
      std::string out(domain);
      for (char& c : out) c = ascii_lower(c);
      return out;
    }
  }
  auto ascii = uts46_to_ascii(domain);
  // The mapping can leave nothing: a host made only of ignored code points, such as a soft hyphen,
  // ends up empty.
  if (!ascii || ascii->empty()) return std::nullopt;
  return ascii;
}

// Nothing is decoded or lowercased for an opaque host. "%" is allowed, so escapes stay as written,
// and bytes outside printable ASCII are encoded.
std::optional<Host> parse_opaque_host(std::string_view in) {
  for (unsigned char c : in)
    if (is_forbidden_host_cp(c)) return std::nullopt;
  Host host{HostKind::Opaque, {}};
  append_encoded(host.text, in, EncodeSet::C0Control);
  return host;
}

}  // namespace

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::IPv6, serialize_ipv6(*address)};
  }
  if (is_opaque) return parse_opaque_host(input);
  // Decoding comes before all checks, so an escaped character is judged like a plain one: "%2F"
  // turns into "/" and is refused below.
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_cp(c)) return std::nullopt;
  // The test needs the ASCII form, because escaped digits such as "%31" must count as digits too.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Host{HostKind::IPv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace url::detail
