#pragma once
// A byte-pair-encoding tokenizer: a pre-tokenisation pattern splits the text into
// pieces, and each piece is merged from single bytes into tokens by rank. The data of an
// encoding is built into the program; an Encoding is read-only after creation and may be
// used by any number of threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"

namespace tovan::tokenizer {

using Rank = std::uint32_t;

class Encoding {
public:
  // The o200k_base encoding. Builds a new encoder from the built-in data (some 15 ms);
  // callers keep one per process.
  [[nodiscard]] static Result<std::shared_ptr<const Encoding>> o200k_base();

  ~Encoding();
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  // The tokens of `text`; every occurrence of a special token's literal text is that one
  // token. Bytes that are not valid UTF-8 are encoded byte by byte.
  [[nodiscard]] std::vector<Rank> encode(std::string_view text) const;
  // As encode, with special tokens' texts treated as ordinary text.
  [[nodiscard]] std::vector<Rank> encode_ordinary(std::string_view text) const;
  // The number of tokens encode would give, without building the list.
  [[nodiscard]] std::size_t count(std::string_view text) const;

  // The bytes of the tokens; unknown ranks are skipped.
  [[nodiscard]] std::string decode(std::span<const Rank> tokens) const;

  // Ordinary tokens plus special tokens.
  [[nodiscard]] std::size_t vocabulary_size() const;

  struct Impl;

private:
  explicit Encoding(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovan::tokenizer
