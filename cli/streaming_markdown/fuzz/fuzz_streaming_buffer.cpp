// Streamed markdown cut into fragments, which may split a character: every handed-back
// piece and the final flush together give the input back, in order, each piece whole
// characters that end outside any escape sequence; the code-block truncation accepts every
// printed piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/base/text.hpp"
#include "tovan/streaming_markdown/code_block_truncation.hpp"
#include "tovan/streaming_markdown/escape_sequences.hpp"
#include "tovan/streaming_markdown/streaming_buffer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the fragment length.
  const std::size_t step = 1 + data[0] % 16;
  const std::string input = tovan::base::to_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  tovan::streaming_markdown::StreamingBuffer buffer;
  const tovan::streaming_markdown::CodeTruncationSettings settings{3, 2};
  std::string seen;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t end = std::min(input.size(), pos + step);
    if (auto piece = buffer.push(std::string_view(input).substr(pos, end - pos))) {
      if (piece->empty() || !tovan::base::is_valid_utf8(*piece)) std::abort();
      if (tovan::streaming_markdown::cut_outside_escape(*piece, piece->size()) != piece->size()) std::abort();
      (void)tovan::streaming_markdown::truncate_code_block(*piece, settings, [](std::string_view) {
        return std::optional<std::string>("f");
      });
      seen += *piece;
    }
    pos = end;
  }
  seen += buffer.flush();
  if (seen != input) std::abort();
  return 0;
}
