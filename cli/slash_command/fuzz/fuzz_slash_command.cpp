// Arbitrary text as a submitted prompt line: parsing never crashes, prompt arguments never
// keep an "=" in their key, and a command the parser does not know comes back unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include "tovan/slash_command/shell_words.hpp"
#include "tovan/slash_command/slash_command.hpp"

using namespace tovan::slash_command;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::string printed;
  static const SlashCommandPrinter printer{.print = [](std::string_view t) { printed.append(t); },
                                           .warn = [](std::string_view t) { printed.append(t); },
                                           .newline_key = [] { return U'j'; }};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  printed.clear();
  const auto result = parse_slash_command(text, printer);
  if (const auto* prompt = std::get_if<result::PromptCommand>(&result)) {
    for (const auto& [key, value] : prompt->options.arguments) {
      if (key.find('=') != std::string::npos) __builtin_trap();
    }
  }
  if (const auto* message = std::get_if<result::Message>(&result)) {
    if (message->text != text) __builtin_trap();
  }
  if (auto words = posix_words(text)) {
    for (const auto& w : *words) {
      if (w.size() > text.size()) __builtin_trap();
    }
  }
  return 0;
}
