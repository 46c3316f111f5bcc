// Reads arbitrary text as a SKILL.md file and as skill arguments. Nothing may crash, no
// split word is empty, and substitution either fails on an open quote or succeeds.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/base/command_line.hpp"
#include "tovan/skills/skill_discovery.hpp"
#include "tovan/skills/skill_render.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)skills::parse_skill(text, "/skill", false, true);

  // The first line is the argument text, the rest the body.
  const std::size_t cut = text.find('\n');
  const std::string_view args = text.substr(0, cut);
  const std::string_view body = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  auto words = base::split_command_line(args);
  if (words) {
    for (const auto& w : *words) {
      if (w.empty()) std::abort();
    }
  }
  auto substituted = skills::substitute_arguments(body, args, {"topic", "file"});
  if (!substituted && words) std::abort();
  return 0;
}
