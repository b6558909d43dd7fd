// The embedded page table. With a single entry an exact comparison of the path
// is the whole lookup; the page is decoded afresh for every request so that the
// binary keeps only the compressed bytes.
#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "velto/app_context.hpp"

namespace velto {
namespace detail {
extern const unsigned char index_html_br[];
extern const std::size_t index_html_br_size;
}  // namespace detail

namespace {

std::span<const EmbeddedAssetTable::Entry> stored_entries() {
  static const EmbeddedAssetTable::Entry entries[] = {
      {"/index.html", {detail::index_html_br, detail::index_html_br_size}},
  };
  return entries;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Decodes a Brotli stream into a buffer that starts as large as the input and
// grows as the output needs. Nothing on a corrupt stream.
std::optional<std::vector<uint8_t>> decompress(std::span<const uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<uint8_t> out(std::max<size_t>(stored.size(), 64));
  size_t available_in = stored.size();
  const uint8_t* next_in = stored.data();
  size_t written = 0;
  while (true) {
    size_t available_out = out.size() - written;
    uint8_t* next_out = out.data() + written;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      out.resize(out.size() * 2);
    else
      return std::nullopt;  // an error, or a stream cut short
  }
  out.resize(written);
  return out;
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable() : entries_(stored_entries()) {}

EmbeddedAssetTable make_embedded_assets() { return EmbeddedAssetTable(); }

std::optional<std::vector<uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
  for (const Entry& entry : entries_)
    if (entry.path == path) return decompress(entry.stored);
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const uint8_t>>> EmbeddedAssetTable::iterate() const {
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> pairs;
  for (const Entry& entry : entries_) pairs.emplace_back(entry.path, entry.stored);
  return pairs;
}

std::vector<std::string> EmbeddedAssetTable::csp_hashes(std::string_view) const { return {}; }

}  // namespace velto
