#include "tovan/cli_agents/cli_common.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace tovan::cli_agents {
namespace {

using provider::Json;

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

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const auto sum = static_cast<std::int64_t>(a) + b;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

// Length of a white-space character at the start of `s`, 0 when there is none.
std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0)) {
    return 2;
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
    if (c == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  }
  return 0;
}

// Length of a white-space character ending `s`, 0 when there is none.
std::size_t space_before_end(std::string_view s) {
  for (std::size_t n : {1u, 2u, 3u}) {
    if (s.size() >= n && space_at(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string strip_extensions_section(std::string_view prompt) {
  const auto p = prompt.find("# Extensions");
  if (p == std::string_view::npos) return std::string(prompt);
  const auto q = prompt.find("\n# ", p + 1);
  std::string_view before = prompt.substr(0, p);
  while (auto n = space_before_end(before)) before.remove_suffix(n);
  std::string out(before);
  if (q != std::string_view::npos) out += prompt.substr(q);
  return out;
}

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
  for (auto i = last + 1; i < messages.size(); ++i) {
    if (messages[i].role == conversation::Role::User && messages[i].metadata.turn_context) {
      text += "\n\n" + messages[i].as_concat_text();
    }
  }
  return text;
}

std::string_view trim(std::string_view text) {
  while (auto n = space_at(text)) text.remove_prefix(n);
  while (auto n = space_before_end(text)) text.remove_suffix(n);
  return text;
}


std::expected<std::vector<std::string>, std::string> output_lines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    const auto end = output.find('\n');
    const auto line = output.substr(0, end);
    if (!base::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (auto t = trim(line); !t.empty()) lines.emplace_back(t);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}


std::string exit_code_text(std::optional<int> code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

bool switch_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace tovan::cli_agents
