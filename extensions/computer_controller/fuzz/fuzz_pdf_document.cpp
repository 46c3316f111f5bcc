// Arbitrary bytes as a PDF file: loading, the page tree, every object lookup, stream
// decoding and content parsing end with a value or a failure, never a crash, and a
// decoded stream never passes the cap.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tovan/computer_controller/pdf_document.hpp"

using namespace tovan::computer_controller::pdf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t cap = 1 << 20;
  auto doc = Document::parse(std::string(reinterpret_cast<const char*>(data), size), cap);
  if (!doc) return 0;
  for (const auto& [number, id] : doc->pages()) {
    if (number == 0) std::abort();
    auto page = doc->get_object(id);
    if (!page || (*page)->as_dictionary() == nullptr) continue;
    const Object* contents = (*page)->as_dictionary()->find("Contents");
    if (contents == nullptr || contents->as_reference() == nullptr) continue;
    auto stream = doc->get_object(contents->as_reference()->id);
    if (!stream || (*stream)->as_stream() == nullptr) continue;
    auto bytes = doc->plain_content(*(*stream)->as_stream());
    if (!bytes) continue;
    if (bytes->size() > cap) std::abort();
    (void)decode_content(*bytes);
  }
  for (std::uint32_t n = 0; n < 64; ++n) (void)doc->get_object(ObjectId{n, 0});
  return 0;
}
