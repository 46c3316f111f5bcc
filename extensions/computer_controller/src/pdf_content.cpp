/*
 * Turns the bytes of a PDF content stream into a list of operations. Operands come before their
 * operator, so they are collected until a keyword arrives that takes them: "1 0 0 rg" gives one
 * operation with three operands. Operands left at the end are dropped.
 */
#include "pdf_lexer.hpp"
#include "tovan/base/try.hpp"
#include "tovan/computer_controller/pdf_document.hpp"

namespace tovan::computer_controller::pdf {

namespace {
// Steps over an inline image's data, after its "ID" keyword: up to white space, "EI" and
// white space (or the end).
void skip_inline_image(std::string_view bytes, Lexer& lx) {
  // Skips the single white space after "ID", which also makes the look back at `p - 1` valid.
  std::size_t p = lx.pos() + 1;
  while (p + 1 < bytes.size()) {
    if (bytes[p] == 'E' && bytes[p + 1] == 'I' && is_pdf_whitespace(bytes[p - 1]) &&
        (p + 2 >= bytes.size() || is_pdf_whitespace(bytes[p + 2]))) {
      lx.seek(p + 2);
      return;
    }
    ++p;
  }
  lx.seek(bytes.size());
}
}  // namespace

std::expected<std::vector<Operation>, std::string> decode_content(std::string_view bytes) {
  std::vector<Operation> ops;
  std::vector<Object> operands;
  Lexer lx(bytes);
  for (;;) {
    lx.skip_space();
    if (lx.at_end()) break;
    if (lx.starts_object()) {
      TOVAN_TRY(auto obj, lx.object(false));
      operands.push_back(std::move(obj));
      continue;
    }
    auto word = lx.keyword();
    // An empty keyword moves nothing forward, so going on would loop forever.
    if (word.empty()) return std::unexpected("unexpected character in content stream");
    if (word == "true") {
      operands.emplace_back(Object{true});
    } else if (word == "false") {
      operands.emplace_back(Object{false});
    } else if (word == "null") {
      operands.emplace_back(Object{Null{}});
    } else if (word == "ID") {
      skip_inline_image(bytes, lx);
      // The image's keys and values were collected as operands and must not reach the next
      // operator.
      operands.clear();
    } else {
      ops.push_back(Operation{std::string(word), std::move(operands)});
      operands.clear();
    }
  }
  return ops;
}

}  // namespace tovan::computer_controller::pdf
