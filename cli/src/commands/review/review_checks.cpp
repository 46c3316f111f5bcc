// Review checks: discovered, narrowed by name, listed, and laid out in the single review prompt.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "review_parts.hpp"
#include "tovan/base/text.hpp"
#include "tovan/review_checks/review_check_discovery.hpp"

namespace tovan::cli::commands::review {

namespace {

namespace fs = std::filesystem;

// Puts a backslash before each pipe, because a bare one would end the table cell early and shift
// the columns after it: "a|b" becomes "a\|b".
std::string escape_cell(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The stderr listing, the table and the check headings all get the scope through here, so a check
// without a scope reads the same in each.
std::string shown_scope(const std::string& scope) { return scope.empty() ? "<root>" : scope; }

}  // namespace

Result<std::vector<cli_definition::ReviewCheck>> discover_review_checks(const fs::path& scan_dir, const std::vector<std::string>& paths) {
  return review_checks::discover_checks(scan_dir, paths);
}

// An empty name list keeps every check. Otherwise the match is exact and case-sensitive, a wanted
// name that no check has selects nothing, and the checks that stay keep their order. Several
// checks may share a name, and then all of them stay.
std::vector<cli_definition::ReviewCheck> filter_checks(std::vector<cli_definition::ReviewCheck> checks, const std::vector<std::string>& names) {
  if (names.empty()) return checks;
  const std::unordered_set<std::string> wanted(names.begin(), names.end());
  std::erase_if(checks, [&](const cli_definition::ReviewCheck& c) { return !wanted.contains(c.name); });
  return checks;
}

// Writes to stderr, which leaves stdout to the findings and prompts. handle_review calls this
// after filter_checks, so the count covers only the checks that were kept.
void print_discovered_checks(const std::vector<cli_definition::ReviewCheck>& checks) {
  if (checks.empty()) {
    write_stderr("tovan review: no checks or REVIEW.md rules discovered\n");
    return;
  }
  std::string out = fmt::format("tovan review: discovered {} check(s):\n", checks.size());
  for (const auto& c : checks) out += "  - " + c.name + " (scope: " + shown_scope(c.scope) + ")\n";
  write_stderr(out);
}

// Gathers every check with a tool list before failing, so that one message names them all. The
// test is whether the list is present, so an empty one counts too.
Result<void> check_no_orchestrate_allowed(const std::vector<cli_definition::ReviewCheck>& checks) {
  std::vector<std::string> names;
  for (const auto& c : checks) {
    if (c.tools) names.push_back(c.name);
  }
  if (names.empty()) return {};
  return fail("--no-orchestrate cannot enforce per-check tool allowlists for: " + fmt::format("{}", fmt::join(names, ", ")) +
              "; rerun without --no-orchestrate");
}

// Absent or blank instructions return the prompt as it came, without an empty heading.
std::string prepend_reviewer_instructions(std::string prompt, const std::optional<std::string>& instructions) {
  if (!instructions) return prompt;
  const auto trimmed = base::trim_whitespace(*instructions);
  if (trimmed.empty()) return prompt;
  return "## Reviewer instructions\n\n" + std::string(trimmed) + "\n\n" + prompt;
}

// The parts come in a fixed order: the base text, the table of checks, the body of each check,
// then the diff. With no checks the two middle parts are left out together.
std::string build_single_prompt(std::string_view base, const std::vector<cli_definition::ReviewCheck>& checks, std::string_view diff,
                                const std::optional<std::string>& default_model,
                                const std::optional<std::string>& override_model,
                                std::optional<std::uint64_t> default_turn_limit) {
  // The trailing whitespace goes and exactly one blank line is added, so a prompt file joins the
  // next section alike whether it ends in no newline or in several.
  std::string_view head = base;
  while (!head.empty() && base::is_unicode_whitespace(static_cast<unsigned char>(head.back()))) head.remove_suffix(1);
  std::string out = std::string(head) + "\n\n";
  if (!checks.empty()) {
    out += "## Checks\n\n";
    out += "Dispatch one subagent per check below. Use the `model`, `turn_limit`, and `tools` columns when invoking "
           "each subagent. `tools = *` means the subagent inherits the agent's full toolset. Set the `check` field on "
           "each finding to the check's `name` so the originating rule can be identified in the output.\n\n";
    out += "| name | scope | model | turn_limit | tools | severity_default | description |\n";
    out += "|------|-------|-------|------------|-------|------------------|-------------|\n";
    for (const auto& c : checks) {
      // The override beats the check's own model, which beats the default. With override "m1" and
      // check model "m2" the cell says m1; without the override it says m2.
      const std::string model = override_model ? *override_model
                                : c.model      ? *c.model
                                : default_model ? *default_model
                                                : std::string("<agent default>");
      // A check limit of 10 wins over a default of 40. With neither set the cell shows 25, the
      // same fallback that run_main_pass uses.
      const std::uint64_t turns = c.turn_limit ? *c.turn_limit : default_turn_limit.value_or(25);
      const std::string tools =
          c.tools && !c.tools->empty() ? fmt::format("{}", fmt::join(*c.tools, ", ")) : std::string("*");
      // The cells must stay in the order of the header row above. The turn count is digits only
      // and needs no escaping.
      const std::vector<std::string> cells{escape_cell(c.name),  escape_cell(shown_scope(c.scope)),
                                           escape_cell(model),   std::to_string(turns),
                                           escape_cell(tools),   escape_cell(c.default_severity.value_or("")),
                                           escape_cell(c.description.value_or(""))};
      out += "| " + fmt::format("{}", fmt::join(cells, " | ")) + " |\n";
    }
    out += "\n";
    // The bodies can run over many lines, which a table row cannot hold. Each heading repeats the
    // name and scope so that a row can be matched to its instructions.
    for (const auto& c : checks) {
      out += "### Check: " + c.name + " (scope: " + shown_scope(c.scope) + ")\n";
      out += std::string(base::trim_whitespace(c.instructions)) + "\n\n";
    }
  }
  // Only newlines are cut, since a last context line may consist of a single space that belongs to
  // the diff. The one newline put back keeps the closing fence on a line of its own.
  std::string_view body = diff;
  while (body.ends_with('\n')) body.remove_suffix(1);
  out += "## Diff\n\n```diff\n" + std::string(body) + "\n```\n";
  return out;
}

}  // namespace tovan::cli::commands::review
