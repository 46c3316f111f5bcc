// A tool result is whatever the tool printed: any bytes as a result's text, and the same
// bytes read as a whole request body, go through the schema-key rewrite without a crash.
// A rewritten result starts with the note, naming a placeholder the result never held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "tovan/openrouter_format/request_adjustments.hpp"

using namespace tovan;
using openrouter_format::Json;

namespace {

constexpr std::string_view kNoteStart = "[OpenRouter/Gemini compatibility: interpret `";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::set<std::string> placeholders;
  openrouter_format::collect_ref_placeholders(text, placeholders);
  for (std::size_t p = 0; p < text.size(); ++p) {
    auto c = openrouter_format::decode_char_at(text, p);
    if (c && (c->second <= p || c->second > text.size())) std::abort();
  }
  // nlohmann's strings hold any bytes; the rewrite works on the bytes as given.
  Json body = {{"messages", Json::array({Json{{"role", "tool"}, {"content", std::string(text)}}})}};
  openrouter_format::replace_schema_refs(body);
  const std::string out = body["messages"][0]["content"].get<std::string>();
  if (out != text) {
    if (!std::string_view(out).starts_with(kNoteStart)) std::abort();
    const std::size_t start = kNoteStart.size();
    const std::size_t end = out.find('`', start);
    if (end == std::string::npos) std::abort();
    if (placeholders.contains(out.substr(start, end - start))) std::abort();
  }
  auto parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) openrouter_format::replace_schema_refs(parsed);
  return 0;
}
