/*
 * Indexes a run of zstd frames on construction and unpacks single frames as reads reach them. The
 * constructor fills frames_, size_ and the unpacked_ slots only after the whole run passes its
 * checks. A read finds its block by dividing the offset by block_size_, which is why blocks before
 * the last must be exactly that long.
 */
#include "tovan/packed/packed_text.hpp"

#include <zstd.h>

namespace tovan::packed {

PackedText::PackedText(std::span<const unsigned char> packed, std::size_t block_size) : block_size_(block_size) {
  // Stays set until the walk reaches the end, so each early return leaves a text that refuses
  // reads.
  damaged_ = true;
  if (block_size == 0) return;
  std::vector<std::span<const unsigned char>> frames;
  std::size_t size = 0;
  for (std::size_t at = 0; at < packed.size();) {
    const auto rest = packed.subspan(at);
    const std::size_t frame = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
    const unsigned long long content = ZSTD_getFrameContentSize(rest.data(), rest.size());
    // Every block but the last is whole.
    if (ZSTD_isError(frame) || content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR ||
        content == 0 || content > block_size || (!frames.empty() && size != frames.size() * block_size)) {
      return;
    }
    frames.push_back(rest.first(frame));
    size += static_cast<std::size_t>(content);
    at += frame;
  }
  damaged_ = false;
  frames_ = std::move(frames);
  size_ = size;
  unpacked_.resize(frames_.size());
}

const std::string* PackedText::block(std::size_t i) {
  std::string& out = unpacked_[i];
  // Empty means not yet unpacked; this works because the constructor refuses frames with no
  // content.
  if (!out.empty()) return &out;
  const unsigned long long content = ZSTD_getFrameContentSize(frames_[i].data(), frames_[i].size());
  std::string text(static_cast<std::size_t>(content), '\0');
  const std::size_t got = ZSTD_decompress(text.data(), text.size(), frames_[i].data(), frames_[i].size());
  if (ZSTD_isError(got) || got != text.size()) return nullptr;
  out = std::move(text);
  return &out;
}

std::optional<std::string> PackedText::read(std::size_t offset, std::size_t length) {
  // Subtracting, rather than adding offset and length, keeps a huge length from wrapping round.
  if (damaged_ || offset > size_ || length > size_ - offset) return std::nullopt;
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    const std::size_t at = offset + out.size();
    const std::string* text = block(at / block_size_);
    if (!text) return std::nullopt;
    // substr stops at the block's end, so a longer range continues with the next block on the next
    // pass.
    out.append(std::string_view(*text).substr(at % block_size_, length - out.size()));
  }
  return out;
}

std::optional<std::string> PackedText::read_all() { return read(0, size_); }

}  // namespace tovan::packed
