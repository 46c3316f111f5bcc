/*
 * Turns a search query into lower-cased terms and builds the SQL fragments that look for them in
 * message text. The condition has one `?` per term, so the caller binds as many values as it
 * counted.
 */
#include "tovan/session/session_search.hpp"

#include <fmt/format.h>
#include <tovan/unicode/case_mapping.hpp>

#include "tovan/session/text_utils.hpp"
#include "tovan/session/timestamps.hpp"

namespace tovan::session {

std::vector<std::string> search_terms(std::string_view text) {
  std::vector<std::string> terms;
  for (const auto& piece : split_whitespace(text)) {
    terms.push_back(unicode::to_lower(piece));
  }
  return terms;
}

// A missing flag or NULL metadata counts as visible; JSON false extracts as 0 and hides the
// message.
std::string user_visible_condition(std::string_view column) {
  return fmt::format("COALESCE(json_extract({}, '$.userVisible'), 1) != 0", column);
}

// Values above the threshold are taken as milliseconds and divided down to seconds.
std::string normalized_time_sql(std::string_view column) {
  return fmt::format("CASE WHEN {0} > {1} THEN {0} / 1000 ELSE {0} END", column, millisecond_threshold);
}

// Needs at least one term, since zero would leave empty parentheses. Two terms give two tests
// joined by OR, so either one matching is enough. The outer query must name its sessions table
// `s`.
std::string search_condition_sql(std::size_t term_count) {
  std::string terms;
  for (std::size_t i = 0; i < term_count; ++i) {
    if (i > 0) {
      terms += " OR ";
    }
    terms += "instr(LOWER(json_extract(value, '$.text')), ?) > 0";
  }
  return fmt::format(
      "EXISTS (\n"
      "    SELECT 1\n"
      "    FROM messages mq\n"
      "    WHERE mq.session_id = s.id\n"
      "    AND {}\n"
      "    AND EXISTS (\n"
      "        SELECT 1\n"
      "        FROM json_each(mq.content_json)\n"
      "        WHERE json_extract(value, '$.type') = 'text'\n"
      "        AND ({})\n"
      "    )\n"
      ")",
      user_visible_condition("mq.metadata_json"), terms);
}

}  // namespace tovan::session
