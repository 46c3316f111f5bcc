#pragma once
// What the foreign-file converters share: lenient line reading, counts and times read
// with fixed defaults, the cleaning of texts and the final printing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/mcp.hpp"
#include "tovan/session/import_formats.hpp"

namespace tovan::session::import_formats::detail {

// Split at "\n", one trailing "\r" removed from each line.
std::vector<std::string_view> split_lines(std::string_view text);
bool is_blank(std::string_view line);
// Every non-blank line that parses as JSON, in file order; the rest is dropped.
std::vector<Json> parse_entries(std::string_view text);

// The text at `key` of an object, or nothing.
const std::string* text_at(const Json& object, std::string_view key);
// An integer in the signed 64-bit range at its value; anything else counts 0.
std::int64_t count_at(const Json& object, std::string_view key);
// The entry's "timestamp" when it reads as RFC 3339.
std::optional<SystemTime> timestamp_of(const Json& entry);
// Whole seconds since the epoch, or now without a time.
std::int64_t message_time(const std::optional<SystemTime>& time);

// 64-bit sums kept as 32-bit counts; a sum out of range is held at the limit.
std::int32_t to_count(std::int64_t sum);

// The process's current folder; "." when it cannot be read.
std::string current_folder();

// Keys and texts at any depth brought to NFC, other values unchanged.
Json nfc_value(const Json& value);

// The session's title comes from the first user text: kept once, from the first message
// that has one.
void keep_first_text(const conversation::Message& message, std::optional<std::string>& first_text);

conversation::ToolResult<conversation::CallToolResult> text_result(std::string text);
conversation::ToolResult<conversation::CallToolResult> error_result(std::string text);

// Tracks the first and last valid timestamps seen.
struct TimeSpan {
  std::optional<SystemTime> first;
  std::optional<SystemTime> last;
  void see(const std::optional<SystemTime>& t) {
    if (!t) return;
    if (!first) first = t;
    last = t;
  }
  void apply(ImportedSession& s) const;
};

// The assembled session as pretty JSON text.
std::string print(ImportedSession&& session);

}  // namespace tovan::session::import_formats::detail
