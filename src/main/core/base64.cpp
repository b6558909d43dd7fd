// Base64 decoding of download chunks. Groups of four alphabet characters are
// decoded a block at a time; a block that holds any other byte (a blank, "=",
// or a bad byte) goes to the exact one-pass rules, which hand back to the
// block loops at the next group boundary. At a boundary no bits are pending,
// so both roads see the same state there and the result is the plain rules'.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstring>

#include "detail/base64.hpp"
#include "sys/sys.hpp"
#include "velto/core.hpp"

namespace velto {
namespace detail {
namespace {

constexpr int8_t kSkip = -2;
constexpr int8_t kBad = -1;

// Value of each byte in the standard RFC 4648 alphabet; kSkip for the blanks
// that line-wrapped encoders put in, kBad for everything else ("=" included:
// the one-pass loop tests for it first).
constexpr std::array<int8_t, 256> make_base64_table() {
  std::array<int8_t, 256> table{};
  table.fill(kBad);
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = int8_t(i);
    table['a' + i] = int8_t(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = int8_t(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  for (unsigned char c : {'\t', '\n', '\r', ' '}) table[c] = kSkip;
  return table;
}
constexpr auto kBase64 = make_base64_table();

// One table per position in a group: a character's six bits placed where they
// land in the group's three bytes, read as a little-endian word, so that one
// OR of four entries is the three bytes. Any byte outside the alphabet sets
// bit 24, which no alphabet entry touches.
constexpr uint32_t kNotAlphabet = 1u << 24;
using BlockTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr BlockTables make_block_tables() {
  BlockTables t{};
  for (int c = 0; c < 256; ++c) {
    if (kBase64[c] < 0) {
      for (auto& table : t) table[c] = kNotAlphabet;
      continue;
    }
    const auto v = uint32_t(kBase64[c]);
    t[0][c] = v << 2;
    t[1][c] = (v >> 4) | ((v & 0x0f) << 12);
    t[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
    t[3][c] = v << 16;
  }
  return t;
}
constexpr BlockTables kBlock = make_block_tables();

struct Cursor {
  const uint8_t* in;
  size_t size;  // of the text
  size_t i = 0;  // next text byte
  uint8_t* out;
  size_t room;  // of the output buffer
  size_t o = 0;  // next output byte
};

// Whole groups of four alphabet characters, until a group holds another byte
// or fewer than four characters are left. Each step stores four bytes, the
// fourth overwritten by the next step or cut off at the end.
void scalar_blocks(Cursor& c) {
  while (c.i + 4 <= c.size && c.o + 4 <= c.room) {
    const uint8_t* p = c.in + c.i;
    const uint32_t word = kBlock[0][p[0]] | kBlock[1][p[1]] | kBlock[2][p[2]] | kBlock[3][p[3]];
    if (word & kNotAlphabet) return;
    std::memcpy(c.out + c.o, &word, 4);
    c.i += 4;
    c.o += 3;
  }
}

#if defined(__x86_64__)
#define VELTO_AVX2 __attribute__((target("avx2")))

VELTO_AVX2 inline __m256i in_range(__m256i x, char lo, char hi) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(char(lo - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(char(hi + 1)), x));
}

VELTO_AVX2 inline __m256i pick(__m256i mask, int8_t add) { return _mm256_and_si256(mask, _mm256_set1_epi8(add)); }

// Eight groups a step. Bytes from 0x80 up compare as negative, so they fall in
// no range and count as outside the alphabet.
VELTO_AVX2 void avx2_blocks(Cursor& c) {
  // Per 128-bit lane: the three bytes of each group in order, then four unused.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i close_gap = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  while (c.i + 32 <= c.size && c.o + 32 <= c.room) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.in + c.i));
    const __m256i upper = in_range(x, 'A', 'Z');
    const __m256i lower = in_range(x, 'a', 'z');
    const __m256i digit = in_range(x, '0', '9');
    const __m256i plus = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('+'));
    const __m256i slash = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('/'));
    const __m256i known =
        _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
    if (_mm256_movemask_epi8(known) != -1) return;
    const __m256i shift = _mm256_or_si256(
        _mm256_or_si256(pick(upper, -'A'), pick(lower, 26 - 'a')),
        _mm256_or_si256(pick(digit, 52 - '0'), _mm256_or_si256(pick(plus, 62 - '+'), pick(slash, 63 - '/'))));
    const __m256i values = _mm256_add_epi8(x, shift);
    // Pairs of six bits into twelve, pairs of twelve into the group's 24 bits.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), close_gap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.out + c.o), bytes);
    c.i += 32;
    c.o += 24;
  }
}

#undef VELTO_AVX2
#else
void avx2_blocks(Cursor&) {}
#endif

// Outputs from this size up are faulted in on huge pages where the kernel can.
constexpr size_t kHugeAtLeast = 8 << 20;

enum class Next { Blocks, Done, Bad };

// The one-pass rules, from a group boundary to the next one (or to a blank
// met at a boundary), the first "=", a bad byte or the end of the text.
Next one_pass_to_boundary(Cursor& c) {
  uint32_t acc = 0;
  int pending = 0;
  while (c.i < c.size) {
    const uint8_t byte = c.in[c.i++];
    if (byte == '=') return Next::Done;  // padding ends the data, whatever follows it
    const int8_t value = kBase64[byte];
    if (value == kSkip) {
      if (pending == 0) return Next::Blocks;
      continue;
    }
    if (value == kBad) return Next::Bad;
    acc = (acc << 6) | uint32_t(value);
    if (pending < 2) {
      pending += 6;
    } else {
      pending -= 2;
      c.out[c.o++] = uint8_t(acc >> pending);
    }
    acc &= (1u << pending) - 1;  // keep only the bits not yet emitted
    if (pending == 0) return Next::Blocks;
  }
  return Next::Done;  // bits still pending are dropped
}

}  // namespace

bool cpu_has_avx2() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

std::expected<void, std::string> decode_base64_into(std::string_view text, Base64Blocks blocks,
                                                    std::vector<uint8_t>& out) {
  const bool wide = blocks != Base64Blocks::Scalar && cpu_has_avx2();
  // Chunks are megabytes: size the buffer once so it never grows.
  const size_t room = text.size() / 4 * 3 + 3;
  if (out.capacity() < room) {
    out.clear();  // nothing of the old contents needs moving
    out.reserve(room);
    if (room >= kHugeAtLeast) sys::advise_huge_pages(out.data(), room);
  }
  out.resize(room);
  Cursor c{.in = reinterpret_cast<const uint8_t*>(text.data()), .size = text.size(), .out = out.data(),
           .room = out.size()};
  for (;;) {
    if (wide) avx2_blocks(c);
    scalar_blocks(c);
    const Next next = one_pass_to_boundary(c);
    if (next == Next::Bad) {
      out.clear();
      return std::unexpected("bad base64");
    }
    if (next == Next::Done) break;
  }
  out.resize(c.o);
  return {};
}

std::expected<std::vector<uint8_t>, std::string> decode_base64_with(std::string_view text, Base64Blocks blocks) {
  std::vector<uint8_t> out;
  if (auto done = decode_base64_into(text, blocks, out); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace detail

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
  return detail::decode_base64_with(text, detail::Base64Blocks::Best);
}

std::expected<void, std::string> decode_base64_into(std::string_view text, std::vector<uint8_t>& out) {
  return detail::decode_base64_into(text, detail::Base64Blocks::Best, out);
}

}  // namespace velto
