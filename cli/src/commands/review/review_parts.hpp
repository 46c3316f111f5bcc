/*
 * Declares the steps that turn repository changes into findings by putting them before child
 * processes. For a check, the diff goes through run_checks into a prompt, run_review_subprocess
 * hands that prompt to a child, parse_check_output reads the child's standard output into
 * RawFinding values, and normalize_finding completes them into Finding values. Untracked files
 * come in another way: pin_repo_root opens the root, and render_untracked_diffs writes them as
 * diff text beneath a folder handle such as the one it holds. The coroutines take their arguments
 * by value, so a suspended one does not depend on a caller's temporaries.
 */
#pragma once
// The pieces of `tovan review`: git queries, untracked files as diffs, findings read from
// child answers, check selection, the child runner and the two fan-outs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli_definition/command_line.hpp"
#include "tovan/cli_definition/review_prompt.hpp"
#include "tovan/os/unique_fd.hpp"

namespace tovan::cli::commands::review {

using Options = cli_definition::Command::Review;

// Git queries, all run in `dir` with captured output.
[[nodiscard]] Result<std::string> resolve_repo_root();
[[nodiscard]] Result<std::vector<std::string>> changed_paths(const std::string& root,
                                                             const std::optional<std::string>& range,
                                                             const std::vector<std::string>& files);
[[nodiscard]] Result<std::string> collect_diff(const std::string& root, const std::optional<std::string>& range,
                                               const std::vector<std::string>& files);
[[nodiscard]] Result<std::vector<std::string>> list_untracked_files(const std::filesystem::path& dir,
                                                                    const std::vector<std::string>& pathspecs);
[[nodiscard]] Result<std::string> diff_stat(const std::filesystem::path& dir, const std::optional<std::string>& range,
                                            const std::vector<std::string>& pathspecs);

// Git's path notation.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> unquote_git_path(std::string_view text);
[[nodiscard]] std::optional<std::string> strip_side_prefix(std::string_view text);
[[nodiscard]] std::vector<std::string> scope_paths_to_dir(const std::filesystem::path& root,
                                                          const std::filesystem::path& dir,
                                                          const std::vector<std::string>& paths);

// The repository root held open folder by folder, so untracked files are read beneath it
// and never through a link.
struct PinnedRoot {
  // The path as it was passed in; pin_repo_root accepts it only when it is absolute and already
  // normalized.
  std::filesystem::path root;
  // Open folders from "/" down to the root's parent, outermost first. For /srv/a/repo they are
  // "/", "/srv" and "/srv/a"; the root itself is in handle.
  std::vector<os::UniqueFd> ancestors;
  // Owns the descriptor of the root folder. Code that takes handle.get() only borrows it, so this
  // struct must outlive that use.
  os::UniqueFd handle;
};
[[nodiscard]] Result<PinnedRoot> pin_repo_root(const std::string& root);
// Splits a path into the names to open one by one. It fails on a leading separator, on any ".."
// and on a path with no name left, so a successful result holds at least one entry.
[[nodiscard]] Result<std::vector<std::string>> untracked_components(std::string_view path);
[[nodiscard]] Result<os::UniqueFd> open_beneath(int parent, const std::string& name, bool as_folder);
// A path that cannot be read as UTF-8 text or as a link is left out without an error, so the
// result may cover fewer files than were passed.
[[nodiscard]] std::string render_untracked_diffs(int root_handle, const std::vector<std::string>& paths);

// Findings.
struct RawFinding {
  // Any field may be missing from a child's answer; normalize_finding is given the check's
  // defaults along with it.
  std::optional<std::string> severity;
  std::optional<std::string> path;
  std::optional<std::int64_t> line_start;
  std::optional<std::int64_t> line_end;
  std::optional<std::string> summary;
};
struct Finding {
  std::string severity;
  std::string path;
  std::int64_t line_start = 0;
  std::int64_t line_end = 0;
  std::string summary;
  std::string check;
};
// Called with the whole standard output of a child that exited successfully. An error here counts
// as a failure of that child's check.
[[nodiscard]] Result<std::vector<RawFinding>> parse_check_output(std::string_view bytes);
[[nodiscard]] Finding normalize_finding(RawFinding raw, const std::string& check_name,
                                        const std::string& default_severity, const std::string& default_path);
[[nodiscard]] cli_definition::Severity severity_rank(std::string_view word);
[[nodiscard]] std::string severity_title(cli_definition::Severity severity);
std::size_t emit_findings(const std::vector<Finding>& findings, cli_definition::Severity threshold);

// Checks.
[[nodiscard]] Result<std::vector<cli_definition::ReviewCheck>> discover_review_checks(const std::filesystem::path& scan_dir,
                                                                      const std::vector<std::string>& paths);
[[nodiscard]] std::vector<cli_definition::ReviewCheck> filter_checks(std::vector<cli_definition::ReviewCheck> checks,
                                                     const std::vector<std::string>& names);
void print_discovered_checks(const std::vector<cli_definition::ReviewCheck>& checks);
[[nodiscard]] Result<void> check_no_orchestrate_allowed(const std::vector<cli_definition::ReviewCheck>& checks);
[[nodiscard]] std::string prepend_reviewer_instructions(std::string prompt,
                                                        const std::optional<std::string>& instructions);
[[nodiscard]] std::string build_single_prompt(std::string_view base, const std::vector<cli_definition::ReviewCheck>& checks,
                                              std::string_view diff, const std::optional<std::string>& default_model,
                                              const std::optional<std::string>& override_model,
                                              std::optional<std::uint64_t> default_turn_limit);

// Children and fan-outs.
async::Task<Result<std::vector<RawFinding>>> run_review_subprocess(std::optional<std::uint64_t> max_turns,
                                                                   std::string prompt, std::string label,
                                                                   std::optional<std::string> provider,
                                                                   std::optional<std::string> model);
// Returns one list per check, at the check's own index. A failed check leaves an empty list, the
// same as a check that found nothing; the difference shows only on standard error.
async::Task<std::vector<std::vector<Finding>>> run_checks(std::vector<cli_definition::ReviewCheck> checks, std::string diff,
                                                          Options options);

struct FileDiff {
  std::string path;
  std::string text;
};
[[nodiscard]] std::vector<FileDiff> split_diff_by_file(std::string_view diff);
[[nodiscard]] std::string build_file_prompt(std::string_view base, const std::optional<std::string>& instructions,
                                            std::uint64_t turn_limit, std::string_view path, std::string_view text);
[[nodiscard]] const std::string& builtin_review_prompt();
async::Task<std::vector<Finding>> run_main_pass(std::string diff, std::string base_prompt, Options options);

// Progress and failure lines on standard error, their control characters made visible.
void write_stderr(std::string_view text);

}  // namespace tovan::cli::commands::review
