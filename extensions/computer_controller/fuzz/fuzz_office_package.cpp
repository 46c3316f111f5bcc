// Arbitrary bytes as a Word document and as a workbook: reading ends with a model or a
// failure, and a model read builds back into a package.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/computer_controller/docx_document.hpp"
#include "tovan/computer_controller/xlsx_workbook.hpp"

using namespace tovan::computer_controller;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto doc = docx::Document::read(bytes)) {
    for (const auto& e : doc->body()) (void)e.text();
    if (!doc->build()) std::abort();
  }
  if (auto wb = xlsx::Workbook::read(bytes)) {
    for (const auto& sheet : wb->worksheets()) {
      for (const auto& [pos, cell] : sheet.cells) {
        if (pos.first > sheet.max_row || pos.second > sheet.max_column) std::abort();
        (void)cell.value_text();
      }
    }
    (void)wb->build();
  }
  return 0;
}
