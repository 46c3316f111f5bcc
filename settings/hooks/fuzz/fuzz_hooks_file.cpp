// Reads arbitrary text as a plugin hooks file and as a hook command's answer: neither
// crashes, every rule read has actions, and the matchers of the rules can be searched
// in the text itself.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/hooks/hook_output.hpp"
#include "tovan/hooks/hook_rules.hpp"

using namespace tovan::hooks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rules = parse_hooks_text(text, "/fuzz/hooks/hooks.json", "fuzz", "/fuzz");
  if (rules) {
    for (const auto& [event, list] : *rules) {
      for (const auto& rule : list) {
        if (rule.actions.empty()) std::abort();
        (void)rule.applies_to(std::string(text));
      }
    }
  }
  for (int code : {0, 1, 2}) {
    HookCommandOutput out{std::string(text), std::string(text), code, true};
    auto verdict = interpret_hook_output(out);
    if (verdict.kind != HookVerdict::Kind::Allow && verdict.text.empty()) std::abort();
  }
  return 0;
}
