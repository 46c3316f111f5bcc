// Invariants of the strict reader on arbitrary bytes: no crash; a text that reads, when
// written and read again, gives the same value and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovan::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = Document::parse(text);
  auto plain = parse(text);
  if (doc.has_value() != plain.has_value()) std::abort();
  if (!doc) return 0;
  if (!strict_equal(doc->value(), *plain)) std::abort();
  for (Layout layout : {Layout::compact, Layout::pretty}) {
    const std::string once = write(*plain, layout);
    auto again = parse(once);
    if (!again || !strict_equal(*again, *plain)) std::abort();
    if (write(*again, layout) != once) std::abort();
  }
  // Walking every entry through the decoder's cursor must stay inside the tables.
  auto walk = [](auto& self, const Node& n) -> void {
    (void)n.found();
    for (const Member& m : n.members()) self(self, m.value);
    for (Node e : n.elements()) self(self, e);
  };
  walk(walk, doc->root());
  return 0;
}
