/*
 * Holds the helpers the command-line agent providers share for both ends of a turn. On the way in,
 * they cut the extensions section from a system prompt and pick the latest user text from the
 * conversation. On the way out, they split an agent's output into lines and turn its JSON records
 * into usage counts or provider errors. They keep no state, and missing or mistyped JSON members
 * become empty values or default texts, not failures.
 */
#include "tovan/cli_agents/cli_common.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace tovan::cli_agents {
namespace {

using provider::Json;
using conversation::saturating_add;

// Gives nothing for a missing member, a fraction, a string or a number outside the 32-bit range,
// so a count is never cut to fit. Unsigned values are tested first because the JSON library also
// counts them as integers, and a large one would not survive the signed read.
std::optional<std::int32_t> int32_member(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

}  // namespace

// Removes the text from "# Extensions" up to the next top-level heading, or to the end.
// "Intro\n\n# Extensions\nx\n# Next" becomes "Intro\n# Next". A prompt without the section comes
// back unchanged.
std::string strip_extensions_section(std::string_view prompt) {
  const auto p = prompt.find("# Extensions");
  if (p == std::string_view::npos) return std::string(prompt);
  // The match needs a line break, one "#" and a space, so "## " subheadings go with the section.
  // The break itself stays as the separator before the kept heading.
  const auto q = prompt.find("\n# ", p + 1);
  const std::string_view before = prompt.substr(0, p);
  // Only the white space at its end goes: the kept part ends where the trimmed one does.
  const std::string_view trimmed = base::trim_whitespace(before);
  // The pointer difference counts leading white space into the length: for "  Hi \n" it is 2 + 2 =
  // 4, which keeps "  Hi". An empty trimmed view is handled apart, as its pointer need not lie
  // inside the text.
  std::string out(before.substr(0, trimmed.empty() ? 0 : trimmed.data() - before.data() + trimmed.size()));
  if (q != std::string_view::npos) out += prompt.substr(q);
  return out;
}

// A string "error" wins over "message". An overflowing context gets its own error kind with the
// bare message; other errors carry the label in front.
provider::ProviderError error_from_json(std::string_view label, const Json& record) {
  std::string message = "Unknown error";
  if (record.is_object()) {
    if (auto e = record.find("error"); e != record.end() && e->is_string()) {
      message = e->get<std::string>();
    } else if (auto m = record.find("message"); m != record.end() && m->is_string()) {
      message = m->get<std::string>();
    }
  }
  if (message.find("context window exceeded") != std::string::npos) {
    return provider::ProviderError::context_length_exceeded(message);
  }
  return provider::ProviderError::request_failed(fmt::format("{} error: {}", label, message));
}

// Cache reads and writes are added to both input and total. Input 100, read 20, write 5 and output
// 10 give input 125 and total 135; a reported total of 110 also gives 135. Without a reported
// total, whichever of input and output is known is used. Additions saturate at the 32-bit limit.
conversation::Usage usage_from_json(const Json& record) {
  conversation::Usage u;
  if (!record.is_object()) return u;
  const auto i = int32_member(record, "input_tokens");
  const auto o = int32_member(record, "output_tokens");
  const auto t = int32_member(record, "total_tokens");
  const auto r = int32_member(record, "cache_read_input_tokens");
  const auto w = int32_member(record, "cache_creation_input_tokens");
  const auto cache = saturating_add(r.value_or(0), w.value_or(0));
  if (i) u.input_tokens = saturating_add(*i, cache);
  if (t) {
    u.total_tokens = saturating_add(*t, cache);
  } else if (u.input_tokens && o) {
    u.total_tokens = saturating_add(*u.input_tokens, *o);
  } else if (u.input_tokens) {
    u.total_tokens = u.input_tokens;
  } else if (o) {
    u.total_tokens = o;
  }
  u.output_tokens = o;
  u.cache_read_input_tokens = r;
  u.cache_write_input_tokens = w;
  return u;
}

// Searches from the end for a user message that isn't turn context. If there are only turn-context
// ones, the last of them is taken; with no user message the result is messages.size(), which
// callers must check before indexing.
std::size_t last_user_message(const std::vector<conversation::Message>& messages) {
  std::size_t found = messages.size();
  std::size_t any_user = messages.size();
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role != conversation::Role::User) continue;
    if (any_user == messages.size()) any_user = i;
    if (!messages[i].metadata.turn_context) {
      found = i;
      break;
    }
  }
  return found < messages.size() ? found : any_user;
}

std::string last_user_text(const std::vector<conversation::Message>& messages) {
  const auto last = last_user_message(messages);
  if (last >= messages.size()) return {};
  std::string text = messages[last].as_concat_text();
  // Turn context that follows the chosen message belongs to the same turn, so it is added after a
  // blank line.
  for (auto i = last + 1; i < messages.size(); ++i) {
    if (messages[i].role == conversation::Role::User && messages[i].metadata.turn_context) {
      text += "\n\n" + messages[i].as_concat_text();
    }
  }
  return text;
}

// Gives trimmed lines without the blank ones: "a\n\n b " yields "a" and "b". One line of invalid
// UTF-8 fails the whole output, including lines already collected.
std::expected<std::vector<std::string>, std::string> output_lines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    const auto end = output.find('\n');
    const auto line = output.substr(0, end);
    if (!base::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (auto t = base::trim_whitespace(line); !t.empty()) lines.emplace_back(t);
    // A last line without a break ends here; npos + 1 would wrap to 0, remove nothing and repeat
    // the line forever.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}


// Joins the text items with line breaks and passes over other content. The flag, not an empty
// result, marks the first item, so an empty first text still gets its break.
std::string result_texts(const conversation::CallToolResult& result) {
  std::string out;
  bool first = true;
  for (const auto& item : result.content) {
    if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
      if (!first) out += '\n';
      first = false;
      out += t->text;
    }
  }
  return out;
}

std::string exit_code_text(std::optional<int> code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

// Only presence counts: a variable set to "0" or to nothing is on too.
bool switch_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace tovan::cli_agents
