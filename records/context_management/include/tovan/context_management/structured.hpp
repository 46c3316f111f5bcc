#pragma once
// The structured compaction summary: the summariser is asked to reason between
// <analysis> tags and then answer with one fenced JSON object. This finds that object
// (tolerating a missing analysis or fence, and "</analysis>" quoted inside the JSON),
// decodes it leniently, drops blank parts and renders it through a Jinja template.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/templating/environment.hpp"

namespace tovan::context_management::structured {

using conversation::Json;

struct FileSummary {
  std::string path;
  std::string summary;
  std::optional<std::string> key_code;

  friend bool operator==(const FileSummary&, const FileSummary&) = default;
};

struct StructuredSummary {
  std::vector<std::string> user_intent;
  std::vector<std::string> technical_concepts;
  std::vector<FileSummary> files;
  std::vector<std::string> errors_and_fixes;
  std::vector<std::string> problem_solving;
  std::vector<std::string> user_messages;
  std::vector<std::string> pending_tasks;
  std::optional<std::string> current_work;
  std::optional<std::string> next_step;
  Json extra = Json::object();  // every other top-level key, in order

  friend bool operator==(const StructuredSummary&, const StructuredSummary&) = default;
};

// Slices of `raw` that may hold the summary object, most likely first.
[[nodiscard]] std::vector<std::string_view> summary_candidates(std::string_view raw);
// The JSON object that begins `text` (after white space), up to its balancing brace.
[[nodiscard]] std::optional<std::string_view> extract_json_object(std::string_view text);
// The first candidate that decodes to a summary with some content.
[[nodiscard]] std::optional<StructuredSummary> parse_structured_summary(const std::vector<std::string_view>& candidates);

// Lenient field rules.
[[nodiscard]] std::string value_to_text(const Json& value);
[[nodiscard]] std::vector<std::string> text_list_field(const Json& value);
[[nodiscard]] std::optional<std::string> optional_text_field(const Json& value);

[[nodiscard]] templating::Result<std::string> render_structured_summary(const StructuredSummary& summary,
                                                                      const std::string& template_text);

// A fence of max(3, longest backtick run + 1) backticks around the text, its trailing
// line feeds removed.
[[nodiscard]] std::string code_fence(std::string_view text);
// Registers code_fence as the filter "code_fence".
void register_code_fence_filter(templating::Environment& env);

// Parses strict JSON, else the text with raw control characters escaped, with missing
// closing brackets appended, or both.
[[nodiscard]] std::optional<Json> parse_json_lenient(std::string_view text);

}  // namespace tovan::context_management::structured

namespace tovan::context_management::summarize {

// Replaces the reply's content with one text item holding the rendered summary, or
// leaves the reply as it came when no summary decodes or the template fails.
void apply_structured_summary(conversation::Message& reply, const std::string& template_text);

}  // namespace tovan::context_management::summarize
