/*
 * Turns the lines printed by "codex exec --json" into one answer with its token usage, or into a
 * provider error. A single pass over the lines gathers texts, the last error and the first usage
 * counts, and notes whether the turn was closed. The result is then decided in a fixed order: an
 * error without any text, an output that broke off, the answer's text, and last the plain lines
 * for output that held no text events.
 */
#include <cstdint>
#include <limits>

#include "tovan/cli_agents/codex_provider.hpp"

namespace tovan::cli_agents {
namespace {

using provider::Json;

// Appends in a fixed order: the "content" items, then "text", then "result". An event that carries
// several of them adds each one.
void append_event_texts(const Json& event, std::vector<std::string>& parts) {
  if (auto c = event.find("content"); c != event.end() && c->is_array()) {
    for (const auto& item : *c) {
      if (!item.is_object()) continue;
      if (auto t = item.find("text"); t != item.end() && t->is_string()) parts.push_back(t->get<std::string>());
    }
  }
  for (const char* key : {"text", "result"}) {
    if (auto t = event.find(key); t != event.end() && t->is_string()) parts.push_back(t->get<std::string>());
  }
}

// Unsigned values above the signed 64-bit maximum count as absent; without that test the cast
// would turn them negative.
std::optional<std::int64_t> int64_member(const Json& usage, const char* key) {
  auto it = usage.find(key);
  if (it == usage.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// Keeps the low 32 bits, so 4294967301 (2^32 + 5) becomes 5. The step through unsigned types makes
// this plain modular arithmetic for negative values too.
std::optional<std::int32_t> low32(std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v)));
}

// Picks the lines that may stand as the answer when no event gave text: those that don't start
// with "{", broken JSON, and objects without a "type". Typed events are kept out so that raw
// protocol records don't reach the user.
bool fallback_line(const std::string& line) {
  if (!line.starts_with("{")) return true;
  auto parsed = Json::parse(line, nullptr, false);
  if (parsed.is_discarded()) return true;
  return parsed.is_object() && !parsed.contains("type");
}

}  // namespace

std::expected<CodexAnswer, provider::ProviderError> parse_codex_output(const std::vector<std::string>& lines) {
  std::vector<std::string> parts;
  std::optional<std::string> error;
  std::optional<std::int64_t> input, output, cached;
  // An output that speaks events ends with a record closing the turn; without one the
  // agent stopped before its answer was done.
  bool events = false;
  bool closed = false;
  for (const auto& line : lines) {
    auto event = Json::parse(line, nullptr, false);
    // Parsing is set not to throw, so warnings and other plain lines mixed into the output are
    // skipped here; the fallback below can still use them.
    if (event.is_discarded() || !event.is_object()) continue;
    auto type_it = event.find("type");
    if (type_it == event.end() || !type_it->is_string()) continue;
    const auto& type = type_it->get_ref<const std::string&>();
    events = true;
    if (type == "message" || type == "assistant") {
      append_event_texts(event, parts);
    } else if (type == "item.completed") {
      auto item = event.find("item");
      if (item == event.end() || !item->is_object()) continue;
      auto kind = item->find("type");
      auto text = item->find("text");
      // Only agent messages with visible text count. Completed items of other kinds are dropped,
      // as are blank messages, which would otherwise hide an error further down.
      if (kind != item->end() && *kind == "agent_message" && text != item->end() && text->is_string() &&
          !base::trim_whitespace(text->get_ref<const std::string&>()).empty()) {
        parts.push_back(text->get<std::string>());
      }
    } else if (type == "turn.completed" || type == "done" || type == "result") {
      closed = true;
      if (auto usage = event.find("usage"); usage != event.end() && usage->is_object()) {
        // The first value found for each count stays, so a later closing record can fill a gap but
        // doesn't replace or add to it.
        if (!input) input = int64_member(*usage, "input_tokens");
        if (!output) output = int64_member(*usage, "output_tokens");
        if (!cached) cached = int64_member(*usage, "cached_input_tokens");
      }
      append_event_texts(event, parts);
    } else if (type == "error" || type == "turn.failed") {
      // "turn.failed" ends the turn, while a plain "error" doesn't, since Codex may go on after
      // it.
      closed = closed || type == "turn.failed";
      // The last error event decides. One without a readable message clears the earlier text, and
      // the outcome then rests on the checks after the loop.
      error.reset();
      if (auto m = event.find("message"); m != event.end() && m->is_string()) {
        error = m->get<std::string>();
      } else if (auto e = event.find("error"); e != event.end() && e->is_object()) {
        if (auto em = e->find("message"); em != e->end() && em->is_string()) error = em->get<std::string>();
      }
    }
  }
  // Text that arrived outweighs an error. This comes before the check for a broken-off output, so
  // an "error" event with no closing record is reported with its own message and kind.
  if (error && parts.empty()) {
    if (error->find("context window") != std::string::npos || error->find("context_length_exceeded") != std::string::npos) {
      return std::unexpected(provider::ProviderError::context_length_exceeded(*error));
    }
    std::string lower = *error;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("rate limit") != std::string::npos) {
      return std::unexpected(provider::ProviderError::rate_limit_exceeded(*error));
    }
    return std::unexpected(provider::ProviderError::request_failed("Codex CLI error: " + *error));
  }
  // Partial text is given up here, so that half an answer isn't taken for a whole one. Output
  // without any typed event has no closing record to wait for and passes.
  if (events && !closed) return std::unexpected(provider::stream_ended_early());
  if (parts.empty()) {
    std::string joined;
    bool first = true;
    for (const auto& line : lines) {
      if (!fallback_line(line)) continue;
      if (!first) joined += '\n';
      first = false;
      joined += line;
    }
    if (!base::trim_whitespace(joined).empty()) parts.push_back(std::move(joined));
  }
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += parts[i];
  }
  // Reached with nothing usable at all, such as a closed turn without text and no plain lines.
  if (text.empty()) return std::unexpected(provider::ProviderError::request_failed("Empty response from Codex CLI"));
  CodexAnswer answer{std::move(text), {}};
  answer.usage.input_tokens = low32(input);
  answer.usage.output_tokens = low32(output);
  answer.usage.cache_read_input_tokens = low32(cached);
  if (answer.usage.input_tokens && answer.usage.output_tokens) {
    // Added as unsigned because signed overflow is undefined and the two counts may already be
    // wrapped values. With 100 in and 20 out the total is 120; if either is missing it stays
    // unset.
    answer.usage.total_tokens = static_cast<std::int32_t>(static_cast<std::uint32_t>(*answer.usage.input_tokens) +
                                                          static_cast<std::uint32_t>(*answer.usage.output_tokens));
  }
  return answer;
}

}  // namespace tovan::cli_agents
