// The summariser's reply is model output: finding and decoding the summary must never
// crash, every candidate must be a slice of the reply, and an accepted summary must
// render through a template without throwing.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tovan/context_management/structured.hpp"

using namespace tovan::context_management;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  auto candidates = structured::summary_candidates(raw);
  for (auto c : candidates) {
    if (c.data() < raw.data() || c.data() + c.size() > raw.data() + raw.size()) std::abort();
    if (c.empty() || c.front() != '{' || c.back() != '}') std::abort();
  }
  if (auto summary = structured::parse_structured_summary(candidates)) {
    (void)structured::render_structured_summary(*summary, "{{ user_intent }}{% for f in files %}{{ f.key_code | code_fence }}{% endfor %}");
  }
  tovan::conversation::Message reply = tovan::conversation::Message::assistant().with_text(raw);
  summarize::apply_structured_summary(reply, "{{ current_work }}");
  return 0;
}
