// The session object a foreign file becomes, the title rule, and the helpers the
// converters share.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "import_lines.hpp"
#include "tovan/base/text.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/json/json.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::session::import_formats {

// The title is the first non-blank line, trimmed and held to a limit of 80, so "\n  Fix bug
// \nmore" gives "Fix bug". When each line is blank, `chosen` stays the whole text, which trims to
// an empty title.
std::string session_title(std::string_view text) {
  std::string_view chosen = text;
  for (std::string_view line : detail::split_lines(text)) {
    if (!detail::is_blank(line)) {
      chosen = line;
      break;
    }
  }
  return truncate_with_ellipsis(base::trim_whitespace(chosen), 80);
}

// Consumes the session: the texts are moved out and the messages cleared, so the caller must not
// use it afterwards. An unset token count is written as null, which keeps "not known" apart from a
// real 0.
Json session_json(ImportedSession&& s) {
  auto count = [](const std::optional<std::int32_t>& c) { return c ? Json(*c) : Json(nullptr); };
  Json usage = Json::object();
  usage["input_tokens"] = count(s.usage.input_tokens);
  usage["output_tokens"] = count(s.usage.output_tokens);
  usage["total_tokens"] = count(s.usage.total_tokens);
  usage["cache_read_input_tokens"] = count(s.usage.cache_read_input_tokens);
  usage["cache_write_input_tokens"] = count(s.usage.cache_write_input_tokens);

  Json o = Json::object();
  o["id"] = std::move(s.id);
  o["working_dir"] = std::move(s.working_dir);
  o["name"] = std::move(s.name);
  o["user_set_name"] = false;
  o["session_type"] = "user";
  o["created_at"] = format_rfc3339(s.created_at, FractionDigits::shortest, UtcOffset::numeric);
  o["updated_at"] = format_rfc3339(s.updated_at, FractionDigits::shortest, UtcOffset::numeric);
  o["extension_data"] = Json::object();
  o["usage"] = usage;
  // The same five counts fill both fields. The copy into "usage" has to come first, because this
  // line moves the object away.
  o["accumulated_usage"] = std::move(usage);
  // JSON has no form for NaN or infinity, so a cost that is not finite becomes null, like a
  // missing one.
  o["accumulated_cost"] =
      s.accumulated_cost && std::isfinite(*s.accumulated_cost) ? Json(*s.accumulated_cost) : Json(nullptr);
  o["schedule_id"] = nullptr;
  o["recipe"] = nullptr;
  o["user_recipe_values"] = nullptr;
  // Taken before the messages are cleared below; read any later, "message_count" would be 0.
  const auto message_count = s.messages.size();
  o["conversation"] = conversation::encode_messages(s.messages, conversation::FloatForm::Shortest);
  s.messages.clear();
  o["message_count"] = static_cast<std::uint64_t>(message_count);
  o["provider_name"] = nullptr;
  o["model_config"] = nullptr;
  o["tovan_mode"] = "auto";
  o["archived_at"] = nullptr;
  o["project_id"] = nullptr;
  return o;
}

namespace detail {

// The lines are views into `text`, which must outlive them. The result is never empty: "" gives
// one empty line, and "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool is_blank(std::string_view line) { return base::trim_whitespace(line).empty(); }

std::vector<Json> parse_entries(std::string_view text) {
  std::vector<Json> entries;
  for (std::string_view line : split_lines(text)) {
    if (is_blank(line)) continue;
    if (auto value = json::parse(line)) entries.push_back(std::move(*value));
  }
  return entries;
}

// The pointer leads into `object` itself, so it holds only while that object lives and is not
// changed. A value of another type counts as absent.
const std::string* text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::int64_t count_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end()) return 0;
  // is_number_integer() is true for unsigned values too, so these are left to the next branch,
  // where the upper limit is checked before the cast.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    // 9223372036854775807 is kept, one more counts 0. A float such as 12.0 fails both integer
    // tests and also counts 0.
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v) : 0;
  }
  return 0;
}

std::optional<SystemTime> timestamp_of(const Json& entry) {
  const std::string* text = text_at(entry, "timestamp");
  if (!text) return std::nullopt;
  // RFC 3339 as foreign files write it: a space may stand for the "T".
  std::string stamp = *text;
  // The date takes ten characters, so in "2024-01-02 03:04:05Z" the space is at index 10. The size
  // test keeps the index inside the text.
  if (stamp.size() > 10 && stamp[10] == ' ') stamp[10] = 'T';
  auto t = parse_rfc3339(stamp);
  if (!t) return std::nullopt;
  return *t;
}

std::int64_t message_time(const std::optional<SystemTime>& time) {
  if (!time) return conversation::now_seconds();
  // floor rounds down before the epoch as well: half a second before it gives -1, where a plain
  // cast would give 0.
  return std::chrono::floor<std::chrono::seconds>(time->time_since_epoch()).count();
}

std::int32_t to_count(std::int64_t sum) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // The sum is clamped before the cast, so 3000000000 becomes 2147483647 and does not wrap to a
  // negative count.
  return static_cast<std::int32_t>(sum < lo ? lo : sum > hi ? hi : sum);
}

std::string current_folder() {
  std::error_code ec;
  auto folder = std::filesystem::current_path(ec);
  if (ec) return ".";
  return base::to_valid_utf8(folder.string());
}

Json nfc_value(const Json& value) {
  if (value.is_string()) return conversation::nfc_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(nfc_value(v));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    // Two keys that differ only in their Unicode form, such as a composed and a decomposed "é",
    // become one key here, and the value visited last stays.
    for (const auto& [k, v] : value.items()) out[conversation::nfc_text(k)] = nfc_value(v);
    return out;
  }
  return value;
}

void keep_first_text(const conversation::Message& message, std::optional<std::string>& first_text) {
  // An empty first text also sets the optional, so later messages do not replace it.
  if (first_text) return;
  for (const auto& item : message.content) {
    if (const auto* text = std::get_if<conversation::TextContent>(&item)) {
      first_text = text->text;
      return;
    }
  }
}

conversation::ToolResult<conversation::CallToolResult> text_result(std::string text) {
  conversation::CallToolResult result;
  result.content.emplace_back(conversation::TextContent{std::move(text), std::nullopt, std::nullopt});
  result.is_error = false;
  return conversation::sanitized_content_text(std::move(result));
}

conversation::ToolResult<conversation::CallToolResult> error_result(std::string text) {
  return conversation::sanitized_content_text(
      std::unexpected(conversation::ErrorData{conversation::kInternalError, std::move(text), std::nullopt}));
}

void TimeSpan::apply(ImportedSession& s) const {
  s.created_at = first ? *first : std::chrono::system_clock::now();
  // `last` is the last time seen in file order, not the greatest. Without any time, both fields
  // hold the same instant, since this one falls back to created_at.
  s.updated_at = last ? *last : s.created_at;
}

std::string print(ImportedSession&& session) { return json::write(session_json(std::move(session)), json::Layout::pretty); }

}  // namespace detail
}  // namespace tovan::session::import_formats
