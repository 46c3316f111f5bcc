#pragma once
// The free-text condition of a session listing: search terms split at white space and
// lower-cased, and one SQL condition that matches a session when any user-visible text
// item of its messages contains any term. Terms are bound, never written into the SQL.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::session {

// Split at Unicode white space, empty pieces dropped, each lower-cased with the full
// Unicode mapping.
[[nodiscard]] std::vector<std::string> search_terms(std::string_view text);

// The condition for `term_count` terms (at least 1), one "?" per term, over the listing
// aliases `s` (sessions) and its own `mq` (messages).
[[nodiscard]] std::string search_condition_sql(std::size_t term_count);

// The visibility test of a message for the given metadata column.
[[nodiscard]] std::string user_visible_condition(std::string_view column);
// A message time normalised to seconds, for the given column.
[[nodiscard]] std::string normalized_time_sql(std::string_view column);

}  // namespace tovan::session
