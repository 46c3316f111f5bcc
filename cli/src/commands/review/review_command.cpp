// The review command: gathers the change, finds the checks, and runs the orchestrated
// review, the checks alone, or one prompt in this process.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "review_parts.hpp"
#include "tovan/base/text.hpp"
#include "tovan/cli/commands/review.hpp"
#include "tovan/cli/commands/run.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::review {

namespace {

namespace fs = std::filesystem;

// The assembled prompt quotes the repository's files and checks, and the change summary
// its file names.
void write_stdout(std::string_view text) {
  const std::string shown = output::clean_display_text(text);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

Result<std::string> read_prompt_file(const fs::path& path) {
  // Binary mode hands the prompt over byte for byte, without newline translation on Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(
        Error::with_causes("read --prompt file " + path.string(), {std::error_code(errno, std::generic_category()).message()}));
  }
  // An empty file sets the fail bit of the string stream, but str() still returns an empty string,
  // so the result is an empty prompt and not an error.
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The single prompt in this process: a headless run with only the developer and summon
// extensions, in a session of its own.
async::Task<Result<Outcome>> run_single_prompt(const Options& options, std::string prompt) {
  cli_definition::Command::Run run;
  run.input_options.input_text = std::move(prompt);
  run.run_behavior.no_session = true;
  run.extension_options.builtins = {"developer", "summon"};
  run.extension_options.no_profile = true;
  // These apply to the whole run. The model of a single check travels only in the table inside the
  // prompt.
  run.model_options.provider = options.provider;
  run.model_options.model = options.model;
  run.output_options.quiet = options.quiet;
  run.output_options.output_format = cli_definition::OutputFormat::Text;
  co_return co_await commands::run::run_command(std::move(run));
}

}  // namespace

// Takes the first exit that applies: nothing changed, summary, dry run, orchestrated review,
// checks alone, single prompt. The order matters: the summary leaves before checks are searched
// for, and the dry run before any child or model run starts. The options come by value, so the
// coroutine frame owns them across its suspensions.
async::Task<Result<Outcome>> handle_review(Options options) {
  using namespace boost::asio::experimental::awaitable_operators;
  TOVAN_CO_TRY(auto root, resolve_repo_root());

  // Untracked files belong to the working tree and not to a commit range, so the root is pinned
  // only when no range is given. It is taken ahead of the git queries and held until the untracked
  // files have been rendered.
  std::optional<PinnedRoot> pinned;
  if (!options.range) {
    TOVAN_CO_TRY(auto held, pin_repo_root(root));
    pinned = std::move(held);
  }

  // Read early, so that an unknown severity ends the command before the diff is collected.
  TOVAN_CO_TRY(auto threshold, cli_definition::read_severity(options.severity));

  TOVAN_CO_TRY(auto paths, changed_paths(root, options.range, options.files));
  TOVAN_CO_TRY(auto diff, collect_diff(root, options.range, options.files));

  if (pinned) {
    // git diff does not report untracked files, so new files that were not yet added are rendered
    // as diffs and appended here.
    TOVAN_CO_TRY(auto untracked, list_untracked_files(root, options.files));
    if (!untracked.empty()) {
      diff += render_untracked_diffs(pinned->handle.get(), untracked);
      for (const auto& p : untracked) {
        // A file dropped from the index but kept on disk can be listed by both queries, and its
        // path should be there once.
        if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
      }
    }
    // Released here because the handle has no further use and would otherwise stay open while the
    // children run.
    pinned.reset();
  }

  // Tested after the untracked files were appended, so a tree whose only change is a new file
  // still gets reviewed.
  if (base::trim_whitespace(diff).empty()) {
    write_stderr("tovan review: no changes to review\n");
    co_return Outcome{};
  }

  if (options.summary_only) {
    TOVAN_CO_TRY(auto stat, diff_stat(root, options.range, options.files));
    write_stdout(stat);
    co_return Outcome{};
  }

  const fs::path scan = options.check_scope ? *options.check_scope : fs::path(root);
  // The paths so far are relative to the root, while the search starts at the scan folder. With
  // the scan at src below the root, "src/a.cpp" turns into "a.cpp".
  const auto scoped = scope_paths_to_dir(root, scan, paths);
  TOVAN_CO_TRY(auto found, discover_review_checks(scan, scoped));
  auto checks = filter_checks(std::move(found), options.check_filter);
  if (!options.quiet) print_discovered_checks(checks);

  std::string base_prompt;
  if (options.prompt) {
    TOVAN_CO_TRY(auto read, read_prompt_file(*options.prompt));
    base_prompt = std::move(read);
  } else {
    base_prompt = builtin_review_prompt();
  }

  const std::vector<cli_definition::ReviewCheck> no_checks;
  // With --no-orchestrate this is the prompt that really runs, with instructions and checks in it.
  // Otherwise only the dry run shows it, and the checks stay out because they run as children of
  // their own.
  const std::string single =
      options.no_orchestrate
          ? build_single_prompt(prepend_reviewer_instructions(base_prompt, options.instructions), checks, diff,
                                options.model, options.override_model, options.turn_limit)
          : build_single_prompt(base_prompt, no_checks, diff, options.model, options.override_model,
                                options.turn_limit);

  if (options.dry_run) {
    std::string out = single + "\n";
    if (!options.no_orchestrate) {
      out += fmt::format("\n# orchestrator: {} check(s) would run as parallel subprocesses\n", checks.size());
      out += "# orchestrator: main pass would fan out one subprocess per touched file\n";
    }
    write_stdout(out);
    co_return Outcome{};
  }

  if (!options.no_orchestrate) {
    // The && comes from the awaitable operators: it runs both passes at the same time and resumes
    // when both are done. Printing starts only then, so the main findings come out first and the
    // findings of each check follow as a block.
    auto [main_findings, check_findings] =
        co_await (run_main_pass(diff, base_prompt, options) && run_checks(checks, diff, options));
    std::size_t printed = emit_findings(main_findings, threshold);
    std::size_t total = main_findings.size();
    for (const auto& list : check_findings) {
      printed += emit_findings(list, threshold);
      total += list.size();
    }
    if (!options.quiet) {
      // With checks_only run_main_pass returns an empty list at once, so this branch needs no
      // second path for that mode.
      const char* main_state = options.checks_only ? "skipped" : "ran";
      // The hidden count is named only when something was held back: 5 findings with 3 printed
      // report 2 hidden.
      if (printed == total) {
        write_stderr(fmt::format("tovan review: orchestrator emitted {} finding(s) from {} check(s) (main: {}, {} "
                                 "finding(s))\n",
                                 printed, checks.size(), main_state, main_findings.size()));
      } else {
        write_stderr(fmt::format("tovan review: orchestrator emitted {} finding(s) from {} check(s) (main: {}, {} "
                                 "finding(s); {} hidden below severity={})\n",
                                 printed, checks.size(), main_state, main_findings.size(), total - printed,
                                 severity_title(threshold)));
      }
    }
    co_return Outcome{};
  }

  // Reached only with --no-orchestrate, as the branch above has returned otherwise.
  if (options.checks_only) {
    auto check_findings = co_await run_checks(checks, diff, options);
    std::size_t printed = 0;
    std::size_t total = 0;
    for (const auto& list : check_findings) {
      printed += emit_findings(list, threshold);
      total += list.size();
    }
    if (!options.quiet) {
      write_stderr(fmt::format("tovan review: emitted {} finding(s) from {} check(s) ({} hidden below severity={})\n",
                               printed, checks.size(), total > printed ? total - printed : 0,
                               severity_title(threshold)));
    }
    co_return Outcome{};
  }

  // Asked only on this path, where one agent run answers for all checks at once. The modes that
  // start children or only print have already returned.
  TOVAN_CO_TRY_VOID(check_no_orchestrate_allowed(checks));
  co_return co_await run_single_prompt(options, single);
}

}  // namespace tovan::cli::commands::review
