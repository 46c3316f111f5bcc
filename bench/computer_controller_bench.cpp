// The document tools on inputs of a size people hand them: extract_text of a 200-page
// PDF (each page a deflated content stream of 40 lines), and get_range of 100000 cells
// (the largest range allowed) from a 100000-cell workbook.

#include <benchmark/benchmark.h>
#include <zip.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

#include "pdf_builder.hpp"
#include "tovan/computer_controller/pdf_tool.hpp"
#include "tovan/computer_controller/xlsx_tool.hpp"
#include "tovan/os/temp_file.hpp"

namespace {

using namespace tovan;
using namespace tovan::computer_controller;

// Times the PDF and workbook tools on large generated inputs. Each benchmark writes its file once
// into its own temporary folder, then hands the tool the path on each pass, so opening and reading
// the file are part of the measured cost. In the PDF, the numbers of the catalog and page tree are
// reserved first because each page names its parent, and their contents are set once all the page
// references are known.
std::string two_hundred_pages() {
  testing::PdfBuilder b;
  const int catalog = b.reserve(), tree = b.reserve();
  std::string kids;
  for (int p = 0; p < 200; ++p) {
    std::string content = "BT /F1 11 Tf 72 720 Td\n";
    for (int line = 0; line < 40; ++line) {
      content += fmt::format("[(Line {} of page {}) -250 (with kerned) -20 (words)] TJ 0 -14 Td (and more) Tj\n", line, p);
    }
    content += "ET";
    const int stream = b.add_stream("/Filter /FlateDecode", testing::deflate_bytes(content));
    kids += fmt::format("{} 0 R ", b.add(fmt::format("<< /Type /Page /Parent {} 0 R /Contents {} 0 R >>", tree, stream)));
  }
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  b.set(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count 200 >>", kids));
  return b.build(catalog);
}

// 10000 rows of 10 cells: numbers, shared strings and formulas mixed.
void write_workbook(const std::string& path) {
  std::string sheet = R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  for (int r = 1; r <= 10000; ++r) {
    sheet += fmt::format("<row r=\"{}\">", r);
    for (int c = 0; c < 10; ++c) {
      // Gives "A1" for c = 0, r = 1. Adding to 'A' yields valid column names only up to Z, which
      // ten columns, A to J, stay well within.
      const std::string ref = fmt::format("{}{}", static_cast<char>('A' + c), r);
      if (c % 3 == 0) {
        sheet += fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", ref, r % 100);
      } else if (c % 3 == 1) {
        // The fraction is added as text: row 2 in column E has c = 4, which gives 8.5.
        sheet += fmt::format("<c r=\"{}\"><v>{}.5</v></c>", ref, r * c);
      } else {
        sheet += fmt::format("<c r=\"{}\"><f>B{}*2</f><v>{}</v></c>", ref, r, r * 2);
      }
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string strings = R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  for (int i = 0; i < 100; ++i) strings += fmt::format("<si><t>label {}</t></si>", i);
  strings += "</sst>";
  // A reader finds its way through these parts by relationship: _rels/.rels names the workbook,
  // whose sheet entry carries rId1, and the workbook's own .rels file maps rId1 to the sheet and
  // rId2 to the shared strings. The ids and paths must therefore change together.
  const std::pair<const char*, std::string> parts[] = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/sharedStrings.xml", strings},
  };
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : parts) {
    // The final 0 of zip_source_buffer leaves the memory with the caller, and libzip does not copy
    // it. The bytes are read only in zip_close, so `parts` has to live until then.
    zip_file_add(z, name, zip_source_buffer(z, data.data(), data.size(), 0), 0);
  }
  // Writes the archive to disk; until this call the added files are only pending.
  zip_close(z);
}

void BM_ExtractText200Pages(benchmark::State& state) {
  auto dir = *os::TempFolder::create();
  const auto path = (dir.path() / "pages.pdf").string();
  // Binary mode keeps the deflated bytes and the file offsets intact on platforms that translate
  // newlines. The temporary stream closes at the end of the statement, before the tool opens the
  // file.
  std::ofstream(path, std::ios::binary) << two_hundred_pages();
  for (auto _ : state) {
    auto out = pdf_tool(PdfToolParams{path, PdfOperation::extract_text}, dir.path());
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExtractText200Pages)->Unit(benchmark::kMillisecond);

void BM_GetRange100000Cells(benchmark::State& state) {
  auto dir = *os::TempFolder::create();
  const auto path = (dir.path() / "cells.xlsx").string();
  write_workbook(path);
  XlsxToolParams p;
  p.path = path;
  p.operation = XlsxOperation::get_range;
  // Ten columns by 10,000 rows is exactly the block that write_workbook() fills, so no requested
  // cell is empty. Change both together.
  p.range = "A1:J10000";
  for (auto _ : state) {
    auto out = xlsx_tool(p);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GetRange100000Cells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
