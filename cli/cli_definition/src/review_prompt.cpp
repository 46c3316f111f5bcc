/*
 * Builds the text prompt for one automated review check and supplies the helpers around it that
 * report bad input. The prompt is assembled by appending in a fixed order: check header, reviewer
 * instructions, turn budget, scope rules, JSON schema, check instructions and finally the fenced
 * diff. The UTF-8 scan returns a position and length that the two git error builders turn into a
 * message, so the caller runs the scan first and passes its result on. Severity text is mapped
 * separately, with its own error wording. The functions share no state and work from their
 * arguments alone.
 */
#include "tovan/cli_definition/review_prompt.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"

namespace tovan::cli_definition {

// Produces the section that build_check_prompt places between the check header and the scope
// rules. The limit is printed as given, so 0 would read "at most 0 agent turns"; nothing here
// enforces it, and the text tells the model that --max-turns does.
std::string review_turn_budget(std::uint64_t turn_limit) {
  std::string out = "## Turn budget\n\n";
  out += fmt::format(
      "You may take at most {} agent turns (model/tool iterations) in this run. tovan enforces this via "
      "`--max-turns`; when you exhaust it, the session stops and any findings not yet emitted as JSON are lost.\n\n",
      turn_limit);
  out += "Plan for the limit:\n";
  out += "- As turns run low, stop exploring and return JSON with the findings you have verified.\n";
  out += "- Always emit valid JSON (`{\"findings\":[...]}` or `{\"findings\":[]}`) before the turn limit \u2014 an empty "
         "or missing response counts as failure.\n\n";
  return out;
}

std::string build_check_prompt(const ReviewCheck& check, std::string_view diff,
                               const std::optional<std::string>& reviewer_instructions, std::uint64_t turn_limit) {
  std::string out = "You are running an automated code review check.\n\n";
  out += "Check name: " + check.name + "\n";
  // An absent description and an empty one are treated alike, so the prompt gets no label with
  // nothing after it. The default severity below follows the same rule.
  if (check.description && !check.description->empty()) {
    out += "Description: " + *check.description + "\n";
  }
  if (check.default_severity && !check.default_severity->empty()) {
    out += "Default severity: " + *check.default_severity + "\n";
  }
  if (reviewer_instructions) {
    const auto trimmed = base::trim_whitespace(*reviewer_instructions);
    // The test runs on the trimmed text, so instructions made of blanks or newlines add no heading
    // either.
    if (!trimmed.empty()) {
      out += "\nReviewer instructions:\n" + std::string(trimmed) + "\n";
    }
  }
  out += "\n";
  out += review_turn_budget(turn_limit);
  out += "Review ONLY the git diff provided below.\n"
         "Do not ask for missing context.\n"
         "Use repo-relative file paths.\n"
         "Use post-change line numbers from the diff.\n"
         "If you cannot map an issue to a specific line range in the diff, use line_start: 0 and line_end: 0.\n"
         "Search for patterns described above ONLY in the changed lines (lines beginning with `+` in the diff).\n"
         "Report issues ONLY for code that was added or modified in this diff.\n"
         "Do NOT report issues for unchanged/pre-existing code shown for context.\n\n";
  // The field names and the empty-findings form are the contract for the model's reply. The turn
  // budget section quotes the same "findings" key, so a rename has to be made in both places.
  out += "Return ONLY valid JSON with this exact schema:\n"
         "{\n"
         "  \"findings\": [\n"
         "    {\n"
         "      \"severity\": \"low|medium|high|critical\",\n"
         "      \"path\": \"relative/path/to/file\",\n"
         "      \"line_start\": 10,\n"
         "      \"line_end\": 12,\n"
         "      \"summary\": \"One-sentence actionable issue\"\n"
         "    }\n"
         "  ]\n"
         "}\n"
         "\n"
         "If there are no issues, return:\n"
         "{\"findings\":[]}\n"
         "\n"
         "Do NOT include any text before or after the JSON. Do NOT wrap the JSON in code fences.\n\n";
  out += "Check instructions:\n\n";
  out += std::string(base::trim_whitespace(check.instructions));
  out += "\n\nDiff:\n\n```diff\n";
  std::string_view body = diff;
  // Trailing newlines are dropped because the closing fence brings its own. A diff ending in
  // "x\n\n" becomes "x\n```", and an empty diff leaves one blank line between the fences. Other
  // trailing whitespace stays, since it can be part of the diff.
  while (body.ends_with('\n')) {
    body.remove_suffix(1);
  }
  out += std::string(body);
  out += "\n```\n";
  return out;
}

// A present error_len means that a wrong byte was found, and an absent one that the input ended
// inside a character. For example {1, 1} gives "invalid utf-8 sequence of 1 bytes from index 1".
std::string Utf8Error::text() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

// Walks the bytes one character at a time and returns the first error, or nullopt when the whole
// input is valid, which includes empty input. The index i moves only past complete characters, so
// it equals valid_up_to when an error is returned. The bytes 61 E2 28 give {1, 1}, because 28
// cannot follow E2; 61 E2 82 give {1, nullopt}, because the third byte of the character is absent.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      // E0 needs a second byte of at least A0, as lower ones would be overlong forms of two-byte
      // characters. ED stops at 9F to keep out the surrogates U+D800 to U+DFFF.
      low = b == 0xE0 ? 0xA0 : 0x80;
      high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      // F0 starts at 90 to rule out overlong forms, and F4 ends at 8F because U+10FFFF is the
      // highest code point.
      low = b == 0xF0 ? 0x90 : 0x80;
      high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
      // Bytes 80 to C1 and F5 to FF cannot begin a character, so the error covers that one byte.
      return Utf8Error{i, 1};
    }
    // The second byte has the lead byte's own range; the rest are plain continuations.
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= bytes.size()) {
        return Utf8Error{i, std::nullopt};
      }
      const unsigned char c = at(i + k);
      const bool ok = k == 1 ? (c >= low && c <= high) : cont(c);
      if (!ok) {
        // k counts the bytes that were acceptable before the bad one, lead byte included. E2 82 28
        // therefore fails at k = 2 and reports a length of 2.
        return Utf8Error{i, k};
      }
    }
    i += width;
  }
  return std::nullopt;
}

Error git_diff_non_utf8_error(const Utf8Error& e) { return Error("git diff returned non-UTF8 output: " + e.text()); }

Error git_diff_stat_non_utf8_error(const Utf8Error& e) {
  return Error("git diff --stat returned non-UTF8 output: " + e.text());
}

Error severity_option_error(std::string_view message) { return Error("--severity: " + std::string(message)); }

// Empty text means medium, while text of blanks alone is trimmed to nothing and ends in the error.
// Case and surrounding blanks do not matter: " HIGH " is read as high. "med" is accepted but is
// not named in the error message, which quotes the trimmed, lower-case text.
Result<Severity> read_severity(std::string_view text) {
  if (text.empty()) {
    return Severity::Medium;
  }
  const std::string folded = base::ascii_lower(base::trim_whitespace(text));
  if (folded == "low") {
    return Severity::Low;
  }
  if (folded == "med" || folded == "medium") {
    return Severity::Medium;
  }
  if (folded == "high") {
    return Severity::High;
  }
  if (folded == "critical") {
    return Severity::Critical;
  }
  return fail("unknown severity '" + folded + "' (expected one of: low, medium, high, critical)");
}

}  // namespace tovan::cli_definition
