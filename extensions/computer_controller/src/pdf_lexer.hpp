#pragma once
// Tokens and direct objects of PDF syntax, shared by the file reader and the content
// stream decoder.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/computer_controller/pdf_object.hpp"

namespace tovan::computer_controller::pdf {

// Nesting past this depth is refused rather than recursed into.
inline constexpr int max_nesting = 256;

[[nodiscard]] bool is_pdf_whitespace(char c);
[[nodiscard]] bool is_pdf_delimiter(char c);

class Lexer {
public:
  explicit Lexer(std::string_view data, std::size_t pos = 0) : data_(data), pos_(pos) {}

  // White space and comments.
  void skip_space();
  [[nodiscard]] bool at_end() const { return pos_ >= data_.size(); }
  [[nodiscard]] std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  [[nodiscard]] char peek() const { return at_end() ? '\0' : data_[pos_]; }

  // A run of regular characters (an operator or keyword); empty when none stands here.
  std::string_view keyword();
  // The keyword here when it equals `word`, consumed; otherwise nothing moves.
  bool accept_keyword(std::string_view word);
  // An unsigned integer here, consumed; otherwise nothing moves.
  std::optional<std::uint64_t> unsigned_integer();

  // One object. `references` reads "n g R" as a reference (not inside content streams).
  // Keywords other than true, false and null fail.
  std::expected<Object, std::string> object(bool references, int depth = 0);
  // True when the next token starts an object rather than an operator.
  [[nodiscard]] bool starts_object() const;

private:
  std::expected<Object, std::string> number();
  std::expected<Object, std::string> literal_string();
  std::expected<Object, std::string> hex_string();
  std::expected<Object, std::string> name();
  std::expected<Dictionary, std::string> dictionary(bool references, int depth);

  std::string_view data_;
  std::size_t pos_;
};

}  // namespace tovan::computer_controller::pdf
