// Invariants of the strict reader on arbitrary bytes: no crash; a text that reads, when
// written and read again, gives the same value and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/json/json.hpp"
#include "tovan/base/try.hpp"

namespace {

using namespace tovan::json;

constexpr std::string_view kKinds[] = {"text", "pair", "empty"};

// A tagged record with fields of every reader kind, written back as text so that two
// decodes can be compared.
Result<std::string> probe(const Node& n) {
  TOVAN_TRY(auto tagged, read_tagged(n, "type", "internally tagged enum Probe", kKinds));
  std::string out = std::to_string(tagged.variant);
  ObjectReader r = tagged.fields("struct Probe");
  auto a = r.required<std::string>({"a", "alias"});
  auto b = r.optional<std::int32_t>("b");
  auto c = r.defaulted<std::vector<tovan::Json>>("c", {});
  auto d = r.optional<std::map<std::string, double>>("d");
  auto e = r.optional("e", object_value);
  TOVAN_TRY_VOID(r.finish());
  out += a + (b ? std::to_string(*b) : "-");
  for (const tovan::Json& v : c) out += write(v);
  if (d) {
    for (const auto& [k, x] : *d) out += k + format_f64(x);
  }
  if (e) out += write(*e);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
  // Reading from text is the stricter road (it also sees repeated keys): what it
  // accepts, the value in memory gives the same way.
  auto from_text = probe(doc->root());
  auto from_memory = probe(Node(doc->value()));
  if (from_text && (!from_memory || *from_memory != *from_text)) std::abort();
  auto list = from_text_with(text, [](const Node& n) { return decode<std::vector<std::optional<std::int64_t>>>(n); });
  (void)list;
  return 0;
}
