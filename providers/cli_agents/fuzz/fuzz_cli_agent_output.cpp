// Reads arbitrary text as what the command-line agents print: Codex's JSON lines, Cursor
// Agent's answer and model listing, the usage and error records, a prompt's sections.
// Nothing crashes; a Codex answer is never empty and cached tokens never count twice.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/cli_agents/cli_common.hpp"
#include "tovan/cli_agents/codex_provider.hpp"
#include "tovan/cli_agents/cursor_agent_provider.hpp"

using namespace tovan::cli_agents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)strip_extensions_section(text);
  (void)parse_cursor_model_lines(text);
  auto lines = output_lines(text);
  if (!lines) return 0;
  if (auto answer = parse_codex_output(*lines); answer && answer->text.empty()) std::abort();
  (void)parse_cursor_response(*lines);
  auto record = tovan::provider::Json::parse(text, nullptr, false);
  if (!record.is_discarded()) {
    auto usage = usage_from_json(record);
    if (usage.input_tokens && !usage.cache_read_input_tokens && !usage.cache_write_input_tokens &&
        record.is_object() && record.contains("input_tokens") &&
        record["input_tokens"].is_number_integer() && record["input_tokens"].get<std::int64_t>() != *usage.input_tokens) {
      std::abort();
    }
    (void)error_from_json("Gemini CLI", record);
  }
  return 0;
}
