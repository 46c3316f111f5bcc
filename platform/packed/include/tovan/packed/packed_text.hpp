#pragma once
// A text carried in the program packed with zstd (cmake/TovanPackedData.cmake), read a
// range at a time: one frame for each block of block_size bytes, or one frame for the whole
// text. Only the blocks a read touches are unpacked, each once.

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::packed {

class PackedText {
public:
  // Damaged packed bytes (a frame that cannot be found, a block of the wrong size) leave
  // the text empty: every read of it then gives nothing.
  explicit PackedText(std::span<const unsigned char> packed,
                      std::size_t block_size = std::numeric_limits<std::size_t>::max());
  // The bytes between two symbols the packing places.
  PackedText(const unsigned char* begin, const unsigned char* end,
             std::size_t block_size = std::numeric_limits<std::size_t>::max())
      : PackedText(std::span(begin, end), block_size) {}

  [[nodiscard]] std::size_t size() const { return size_; }
  // The bytes [offset, offset + length), or nothing when the range lies outside the text or
  // a block it touches cannot be unpacked. Not safe to call from two threads at once.
  std::optional<std::string> read(std::size_t offset, std::size_t length);
  // All of it, or nothing when the packed bytes are damaged.
  std::optional<std::string> read_all();

private:
  const std::string* block(std::size_t i);

  std::size_t block_size_;
  std::size_t size_ = 0;
  bool damaged_ = false;
  std::vector<std::span<const unsigned char>> frames_;
  std::vector<std::string> unpacked_;  // empty until the block is first read
};

}  // namespace tovan::packed
