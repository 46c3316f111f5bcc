// The `review` command: a local code review of the working tree or of a diff range.
#include "tovan/cli_definition/command_line.hpp"

#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

namespace definitions {

// Builds the table that extract::review reads back by id. Three things have to agree for each
// argument: the id in the group list, the id in its definition, and the id and type used for
// extraction. Ids have underscores where the typed names have hyphens, as in "dry_run" and
// `--dry-run`.
CommandDef review() {
  CommandDef cmd("review");
  cmd.group("Review", {"range", "prompt", "model", "provider", "override_model", "turn_limit", "dry_run", "quiet",
                       "no_orchestrate", "instructions", "files", "check_filter", "check_scope", "checks_only",
                       "summary_only", "severity"});
  // The command's only positional, and optional. A second free word is refused as unexpected.
  cmd.arg(Arg::positional_arg("range", "RANGE")
              .help_text("Diff range to review (e.g. \"main...HEAD\"). Defaults to the working tree vs HEAD"));
  // The path converter sets the stored type, which is why extraction asks for a filesystem path
  // here and not a string.
  cmd.arg(Arg::option("prompt", "prompt")
              .value("FILE")
              .convert(convert::path())
              .help_text("Path to a Markdown file with a custom base review prompt. Replaces the embedded default prompt"));
  cmd.arg(Arg::option("model", "model")
              .help_text("Default model used for the main review agent and for any check that does not declare its own "
                         "`model:` in frontmatter"));
  cmd.arg(Arg::option("provider", "provider").help_text("Provider for the main review agent"));
  // No conflict with `--model` is declared, so both may be given and both reach the result.
  // Deciding which one applies to a check is left to the code that runs the review.
  cmd.arg(Arg::option("override_model", "override-model")
              .value("MODEL")
              .help_text("Force every discovered check to use this model, regardless of the check's own `model:` field"));
  // The converter has to stay in step with the 64-bit unsigned type asked for in extract::review.
  // There is no default, so an absent limit stays distinct from any number typed.
  cmd.arg(Arg::option("turn_limit", "turn-limit")
              .value("N")
              .convert(convert::unsigned_number())
              .help_text("Default `turn-limit` for orchestrated main-pass subprocesses and for checks that do not "
                         "declare their own. Does not cap the legacy `--no-orchestrate` in-process main agent"));
  cmd.arg(Arg::flag("dry_run", "dry-run")
              .help_text("Print the assembled review prompt and discovered checks instead of running the review"));
  // As a flag with a short letter it can lead a cluster: `-qi text` sets quiet and gives "text" to
  // `-i`.
  cmd.arg(Arg::flag("quiet", "quiet").short_letter('q').help_text("Suppress non-result output from the underlying agent"));
  cmd.arg(Arg::flag("no_orchestrate", "no-orchestrate")
              .help_text("Turn off the built-in parallel orchestrator and use the single-prompt path, which asks the "
                         "main agent to delegate each check via `delegate(... async: true ...)`. The default "
                         "orchestrator starts one `tovan run` subprocess per check, at most 4 at a time, so wall-clock "
                         "time is bounded by the slowest single check instead of waiting for the model to issue the "
                         "dispatches. Checks that declare an explicit tool allowlist require the default orchestrator."));
  // Text that starts with a dash has to be attached, as in `--instructions="- keep the API"`. As a
  // separate word it would be taken for an option and the value reported missing.
  cmd.arg(Arg::option("instructions", "instructions")
              .short_letter('i')
              .value("TEXT")
              .help_text("Additional free-form instructions to prepend to the review (e.g. PR intent, commit-message "
                         "context, \"this is a refactor, flag any behavior change\"). Mirrors the `instructions` "
                         "option of other coding agents' review commands, so existing reviewer wrappers keep working"));
  // Repeated uses add up and each takes several words, so `-f a b -f c` gives a, b and c. A range
  // typed straight after the files would be taken as one more file. Put it first, or after a "--",
  // as in `--files a.cpp -- main...HEAD`. The attached form `--files=a.cpp` takes just the one
  // value.
  cmd.arg(Arg::option("files", "files")
              .short_letter('f')
              .value("FILE")
              .append()
              .several()
              .help_text("Restrict the review to a specific set of files. Other files in the diff are still passed to "
                         "the agent for context but are excluded from the assembled diff sent to checks. Mirrors the "
                         "`files` option of other coding agents' review commands"));
  // Collects words in the same greedy way as `--files`, so a range must not follow it directly
  // either.
  cmd.arg(Arg::option("check_filter", "check-filter")
              .short_letter('c')
              .value("NAME")
              .append()
              .several()
              .help_text("Only run checks whose `name` matches one of these. Other discovered checks are skipped. "
                         "Mirrors the `check-filter` option of other coding agents' review commands"));
  // Takes one directory, unlike the two lists above. A second use is an error, because nothing
  // here lets it repeat.
  cmd.arg(Arg::option("check_scope", "check-scope")
              .short_letter('s')
              .value("DIR")
              .convert(convert::path())
              .help_text("Alternate directory to search for `.agents/checks/*.md` instead of the repo root. Mirrors "
                         "the `check-scope` option of other coding agents' review commands"));
  // No conflict with `--summary-only` is declared, so the parser accepts both flags together and
  // both reach the result as true.
  cmd.arg(Arg::flag("checks_only", "checks-only")
              .help_text("Skip the main correctness pass and only run check subagents. Mirrors the `checks-only` "
                         "option of other coding agents' review commands"));
  cmd.arg(Arg::flag("summary_only", "summary-only")
              .help_text("Print only the diff summary; skip the full review. Mirrors the `summary-only` option of "
                         "other coding agents' review commands"));
  // The default means a level is present even when the option is not typed, so extraction can
  // require it. The level is kept as plain text with no list of possible values, so a misspelt one
  // is not caught by the parser.
  cmd.arg(Arg::option("severity", "severity")
              .value("LEVEL")
              .default_to("medium")
              .help_text("Minimum severity to display. Findings below this rank are dropped from the output. Default "
                         "is `medium`, matching other coding agents' review commands, which hide `low` from review "
                         "output. Pass `--severity low` to surface every finding"));
  cmd.describe("Review the current diff using tovan",
               "Local code review.\n\nDiscovers `**/.agents/checks/*.md` subagent reviewers and `**/.agents/REVIEW.md` "
               "scoped prompt overrides, builds a review request from the working tree (or an explicit diff range), "
               "and runs the review through tovan.");
  return cmd;
}

}  // namespace definitions

namespace extract {

// Moves the values out of `m` into one struct, so it can run once per parse result. Optional
// arguments become empty optionals when absent, while flags and severity must be present. If one
// of those cannot be taken, the error is returned and the half-filled struct is dropped.
Extracted<Command::Review> review(Matches& m) {
  Command::Review r;
  r.range = m.take_one<std::string>("range");
  r.prompt = m.take_one<std::filesystem::path>("prompt");
  r.model = m.take_one<std::string>("model");
  r.provider = m.take_one<std::string>("provider");
  r.override_model = m.take_one<std::string>("override_model");
  // The type must be the one the converter produced, since values are stored with their type.
  r.turn_limit = m.take_one<std::uint64_t>("turn_limit");
  // The parser stores false for a flag that was not typed, so these fail only if the matches do
  // not come from the table above.
  TOVAN_TRY(auto dry_run, take_required<bool>(m, "dry_run"));
  TOVAN_TRY(auto quiet, take_required<bool>(m, "quiet"));
  TOVAN_TRY(auto no_orchestrate, take_required<bool>(m, "no_orchestrate"));
  r.dry_run = dry_run;
  r.quiet = quiet;
  r.no_orchestrate = no_orchestrate;
  r.instructions = m.take_one<std::string>("instructions");
  // Keeps the words in the order typed, across all uses of the option. They are plain strings, not
  // paths, unlike `check_scope`.
  r.files = take_list<std::string>(m, "files");
  r.check_filter = take_list<std::string>(m, "check_filter");
  r.check_scope = m.take_one<std::filesystem::path>("check_scope");
  TOVAN_TRY(auto checks_only, take_required<bool>(m, "checks_only"));
  TOVAN_TRY(auto summary_only, take_required<bool>(m, "summary_only"));
  // Present without being typed, because the parser fills in "medium".
  TOVAN_TRY(auto severity, take_required<std::string>(m, "severity"));
  r.checks_only = checks_only;
  r.summary_only = summary_only;
  r.severity = std::move(severity);
  return r;
}

}  // namespace extract

}  // namespace tovan::cli_definition
