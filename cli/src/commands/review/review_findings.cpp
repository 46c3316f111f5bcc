// Findings: read out of a child's answer, completed with the defaults of their source,
// ranked by severity and printed one compact JSON object per line.
#include <cstdio>

#include "review_parts.hpp"
#include "tovan/base/text.hpp"
#include "tovan/context_management/structured.hpp"
#include "tovan/json/json.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/output/terminal_text.hpp"

namespace tovan::cli::commands::review {

namespace {

// Gives RawFinding the from_json that the JSON reader needs. All five fields are optional, so a
// child may leave out any of them; normalize_finding fills the gaps later.
struct RawFindingRecord {
  RawFinding value;
  static json::Result<RawFindingRecord> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct RawFinding");
    RawFindingRecord out;
    out.value.severity = r.optional<std::string>("severity");
    out.value.path = r.optional<std::string>("path");
    out.value.line_start = r.optional<std::int64_t>("line_start");
    out.value.line_end = r.optional<std::int64_t>("line_end");
    out.value.summary = r.optional<std::string>("summary");
    return r.finish(std::move(out));
  }
};

struct FindingsResponse {
  std::vector<RawFindingRecord> findings;
  static json::Result<FindingsResponse> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct FindingsResponse");
    FindingsResponse out;
    // The list is required, so an object without it is not taken for an answer with no findings.
    out.findings = r.required<std::vector<RawFindingRecord>>("findings");
    return r.finish(std::move(out));
  }
};

// At most `limit` bytes, cut back to the start of a character, with "…" when cut.
std::string clip(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Reading text[end] is in range because the text is longer than the limit here. Bytes of the
  // form 10xxxxxx continue a character: if a two-byte character starts at 499 and the limit is
  // 500, the cut moves back to 499. The ellipsis then adds three bytes.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

// The first balanced object of the text, strings and escapes respected; the whole text
// when there is none.
std::string_view object_candidate(std::string_view text) {
  const auto open = text.find('{');
  if (open == std::string_view::npos) return text;
  // Starting at the first brace skips any prose that the child wrote before its answer.
  return context_management::structured::extract_json_object(text.substr(open)).value_or(text);
}

}  // namespace

// Accepts a bare object, an object inside a code fence, or one with prose around it. The views
// below all point into `decoded`, which therefore has to outlive them.
Result<std::vector<RawFinding>> parse_check_output(std::string_view bytes) {
  const std::string decoded = base::to_valid_utf8(bytes);
  std::string_view text = base::trim_whitespace(decoded);
  if (text.size() >= 3 && text.starts_with("```")) {
    const auto line_end = text.find('\n');
    // Drops the whole opening line, language tag included. A fence with no newline after it leaves
    // empty text.
    text = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 1);
    // The search runs from the back, so that the last fence is taken as the closing one and
    // earlier backticks inside the answer survive.
    if (const auto fence = text.rfind("```"); fence != std::string_view::npos) text = text.substr(0, fence);
    text = base::trim_whitespace(text);
  }
  const std::string_view candidate = object_candidate(text);
  auto read = json::from_text<FindingsResponse>(candidate);
  if (!read) {
    // The error quotes the candidate that was parsed, cut to 500 bytes so that a long answer does
    // not flood the message.
    return std::unexpected(Error::with_causes("parse check JSON: " + clip(candidate, 500), {read.error().text()}));
  }
  std::vector<RawFinding> out;
  out.reserve(read->findings.size());
  for (auto& f : read->findings) out.push_back(std::move(f.value));
  return out;
}

// The defaults replace only absent fields: an empty string sent by the child is kept. A missing
// line number becomes 0, which lies outside the 1-indexed lines the prompt asks for. The check
// name always comes from the caller.
Finding normalize_finding(RawFinding raw, const std::string& check_name, const std::string& default_severity,
                          const std::string& default_path) {
  return Finding{.severity = raw.severity.value_or(default_severity),
                 .path = raw.path.value_or(default_path),
                 .line_start = raw.line_start.value_or(0),
                 .line_end = raw.line_end.value_or(0),
                 .summary = raw.summary.value_or(""),
                 .check = check_name};
}

// Case and surrounding whitespace do not count, so " High " ranks as High. An unknown or empty
// word ranks as Medium, which a threshold of Medium still shows and a threshold of High hides.
cli_definition::Severity severity_rank(std::string_view word) {
  const std::string w = base::ascii_lower(base::trim_whitespace(word));
  if (w == "low" || w == "info" || w == "note") return cli_definition::Severity::Low;
  if (w == "high") return cli_definition::Severity::High;
  if (w == "critical" || w == "crit" || w == "blocker") return cli_definition::Severity::Critical;
  return cli_definition::Severity::Medium;
}

std::string severity_title(cli_definition::Severity severity) {
  switch (severity) {
    case cli_definition::Severity::Low: return "Low";
    case cli_definition::Severity::Medium: return "Medium";
    case cli_definition::Severity::High: return "High";
    case cli_definition::Severity::Critical: return "Critical";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so compilers
  // can warn when a new enumerator is not handled.
  return "Medium";
}

// Returns how many findings were printed; callers compare it with the size of the list to report
// the hidden ones.
std::size_t emit_findings(const std::vector<Finding>& findings, cli_definition::Severity threshold) {
  std::size_t shown = 0;
  for (const auto& f : findings) {
    // The comparison relies on the enumerators being declared in rising order of severity. A
    // finding equal to the threshold is printed.
    if (severity_rank(f.severity) < threshold) continue;
    Json line = Json::object();
    // The word goes out as the finding carries it, not as its rank, so "blocker" stays "blocker"
    // although it is filtered as Critical.
    line["severity"] = f.severity;
    line["path"] = f.path;
    line["line_start"] = f.line_start;
    line["line_end"] = f.line_end;
    line["summary"] = f.summary;
    line["check"] = f.check;
    const std::string text = json::write(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    ++shown;
  }
  std::fflush(stdout);
  return shown;
}

void write_stderr(std::string_view text) {
  // Check names and paths come from the repository and errors quote the children.
  const std::string shown = output::clean_display_text(text);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tovan::cli::commands::review
