/*
 * Prints the skills found from the current folder and the global configuration as a table sorted
 * by name. Each skill becomes one row of cleaned text and token counts; the column widths are then
 * measured over all rows, so no line can be formatted until every row exists. The table is built
 * as one string and written in a single call.
 */
#include "tovan/cli/commands/skills_command.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tovan/base/text.hpp"
#include "tovan/cli/commands/skills_table.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/terminal.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/skills/skill_discovery.hpp"
#include "tovan/tokens/token_counter.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::skills {

namespace {

// Whitespace runs become one blank; past 50 characters, 47 and "...".
std::string short_description(std::string_view text) {
  std::string joined;
  std::size_t chars = 0;
  std::size_t cut = 0;
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = base::next_code_point(text, i);
    if (base::is_unicode_whitespace(c)) {
      // Blanks are held back until another character follows, so leading and trailing whitespace
      // never reaches the result.
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) {
      // The cut is the byte offset after 47 code points. The next one may be this blank or the
      // character below, so both places record it.
      if (chars == 47) cut = joined.size();
      joined.push_back(' ');
      ++chars;
      pending_blank = false;
    }
    if (chars == 47) cut = joined.size();
    base::append_utf8(joined, c);
    ++chars;
  }
  // Exactly 50 characters pass unchanged; 60 letters become the first 47 plus three dots, again
  // 50.
  if (chars <= 50) return joined;
  return joined.substr(0, cut) + "...";
}

}  // namespace

Result<void> run_skills_command(const cli_definition::SkillsCommand&) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return fail("Failed to read the current folder: " + ec.message());
  // Stays empty when output is not a terminal or its width is unknown; the table is then neither
  // narrowed nor cut.
  std::optional<std::size_t> width;
  const auto& env = os::process_environment();
  if (os::is_tty(os::StdStream::Output)) {
    if (auto w = os::terminal_width(os::StdStream::Output, env)) width = *w;
  }
  TOVAN_TRY(auto counter, tokens::TokenCounter::create());
  auto found = tovan::skills::discover_skills(cwd, config::Config::global());
  // Skills with equal names keep the order in which discovery returned them.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<skills_table::SkillTableRow> rows;
  // Token counts are taken from the description and content as discovered, not from the shortened
  // text on display.
  for (const auto& skill : found) {
    // A skill file's words are shown cleaned before the columns are measured.
    rows.push_back({output::clean_display_line(skill.name), short_description(output::clean_display_text(skill.description)),
                    std::to_string(counter.count_tokens(skill.description)),
                    std::to_string(counter.count_tokens(skill.content)), output::clean_display_line(skill.path)});
  }
  const auto widths = skills_table::column_widths(rows, width);
  std::string text = skills_table::header_row(widths, width) + "\n";
  for (const auto& row : rows) {
    std::string line = skills_table::format_row(row, widths);
    // The token columns are never narrowed, so on a small terminal a row can still be too wide and
    // is cut as a whole.
    if (width) line = skills_table::truncate_to_width(line, *width);
    text += line + "\n";
  }
  return write_stdout(text);
}

}  // namespace tovan::cli::commands::skills
