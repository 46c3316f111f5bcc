// The main correctness pass: the diff cut per file, one child per file, at most four at a
// time, and the built-in review prompt every pass starts from.
#include <fmt/format.h>

#include "review_gather.hpp"
#include "review_parts.hpp"
#include "tovan/async/semaphore.hpp"
#include "tovan/base/text.hpp"

namespace tovan::cli::commands::review {

namespace {

// All tasks are started together and wait for a permit, so this bounds the running children and
// not the tasks. run_main_pass makes its own semaphore, so the limit covers the main pass alone.
constexpr std::size_t kChildrenAtOnce = 4;

// Finds the file's path in a "diff --git" line and prefers the new side: "a/old.cpp b/new.cpp"
// gives "new.cpp", so a renamed file goes by its new name. A header that cannot be read gives
// nullopt, and split_diff_by_file then leaves its section out.
std::optional<std::string> header_path(std::string_view line) {
  // 11 is the length of "diff --git " with its last space. The caller has tested for that prefix,
  // which this needs because substr throws when the line is shorter.
  std::string_view header = line.substr(11);
  while (header.ends_with('\n')) header.remove_suffix(1);
  header = base::trim_whitespace(header);
  // git puts a path in quotes when it holds characters such as a tab or a quote. The second path
  // can be quoted or plain, so each form is handled after the first has been decoded.
  if (header.starts_with('"')) {
    auto first = unquote_git_path(header);
    if (!first) return std::nullopt;
    std::string_view rest = first->second;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::optional<std::string> second;
    if (rest.empty()) {
      // Nothing follows the first path. The empty string carries no prefix, so the result falls
      // back to the first path below.
      second = std::string();
    } else if (!rest.starts_with('"')) {
      second = std::string(rest);
    } else if (auto q = unquote_git_path(rest)) {
      second = std::move(q->first);
    } else {
      return std::nullopt;
    }
    // Tried in this order so that the second path, the new side, wins. If neither path carries a
    // prefix, the second is returned as it stands.
    if (auto b = strip_side_prefix(*second)) return b;
    if (auto a = strip_side_prefix(first->first)) return a;
    return second;
  }
  // In "a/x.cpp b/x.cpp" the match is at 7, and adding 3 steps over the space, the b and the slash
  // to reach "x.cpp" at 10.
  if (const auto at = header.find(" b/"); at != std::string_view::npos) {
    const std::string_view after = header.substr(at + 3);
    if (after.starts_with('"')) {
      auto q = unquote_git_path(after);
      if (!q) return std::nullopt;
      if (auto stripped = strip_side_prefix(q->first)) return stripped;
      return std::move(q->first);
    }
    return std::string(after);
  }
  if (header.starts_with("a/")) return std::string(header.substr(2));
  return std::nullopt;
}

// Keeps the path beside the result, because the caller names the file in its message whether the
// review worked or not.
struct FileOutcome {
  std::string path;
  Result<std::vector<RawFinding>> findings;
};

// Reviews one file in one child. The parameters are taken by value, so the coroutine frame owns
// them while it waits for a permit and for the child.
async::Task<FileOutcome> review_file(std::shared_ptr<async::Semaphore> permits, FileDiff file, std::string base,
                                     std::optional<std::string> provider, std::optional<std::string> model,
                                     std::optional<std::string> instructions, std::uint64_t turn_limit) {
  // The permit has to stay a named local: it is held until the coroutine ends, which covers the
  // whole run of the child. A temporary would be given back at once and the limit would have no
  // effect.
  auto permit = co_await permits->acquire();
  std::string prompt = build_file_prompt(base, instructions, turn_limit, file.path, file.text);
  auto raw = co_await run_review_subprocess(turn_limit, std::move(prompt), "main:" + file.path, std::move(provider),
                                            std::move(model));
  // The path is moved out only here, after the prompt and the label have used it.
  co_return FileOutcome{std::move(file.path), std::move(raw)};
}

}  // namespace

// Cuts the diff at its "diff --git" lines, one section per file, in the order of the diff. Content
// lines of a git diff begin with a space, a plus or a minus, so a changed line that quotes such a
// header does not start a section. Text before the first header is discarded.
std::vector<FileDiff> split_diff_by_file(std::string_view diff) {
  std::vector<FileDiff> out;
  std::optional<std::string> current;
  bool in_section = false;
  std::string buffer;
  while (!diff.empty()) {
    const auto end = diff.find('\n');
    // The newline stays with its line, so a section is the exact text of the diff. A last line
    // without a newline is taken whole, which also ends the loop.
    const std::string_view line = end == std::string_view::npos ? diff : diff.substr(0, end + 1);
    diff.remove_prefix(line.size());
    if (line.starts_with("diff --git ")) {
      // A new header closes the section before it. The buffer has been moved from after this, and
      // the assign below gives it a defined content again.
      if (in_section && current) out.push_back(FileDiff{std::move(*current), std::move(buffer)});
      buffer.assign(line);
      current = header_path(line);
      in_section = true;
    } else {
      buffer += line;
    }
  }
  // No header follows the last section, so it is closed here. An empty diff never enters a section
  // and gives an empty list.
  if (in_section && current) out.push_back(FileDiff{std::move(*current), std::move(buffer)});
  return out;
}

// Builds the prompt for one child: base text, instructions, turn budget, path, rules, answer
// format, diff. The format section comes after the base text on purpose, since the built-in prompt
// asks for one object per line while a child has to return the single object that FindingsResponse
// reads.
std::string build_file_prompt(std::string_view base, const std::optional<std::string>& instructions,
                              std::uint64_t turn_limit, std::string_view path, std::string_view text) {
  std::string_view head = base;
  while (!head.empty() && base::is_unicode_whitespace(static_cast<unsigned char>(head.back()))) head.remove_suffix(1);
  std::string out = std::string(head) + "\n\n";
  if (instructions) {
    const auto trimmed = base::trim_whitespace(*instructions);
    if (!trimmed.empty()) out += "## Reviewer instructions\n\n" + std::string(trimmed) + "\n\n";
  }
  out += cli_definition::review_turn_budget(turn_limit);
  out += "## File under review\n\n";
  out += "Path: `" + std::string(path) + "`\n\n";
  out += "Review ONLY the changes in this file. Walk every added/modified line. Do not flag pre-existing code shown "
         "for context (lines beginning with a space). Use post-change line numbers from the diff.\n\n";
  out += "## Output\n\n";
  out += "Return ONLY valid JSON with this exact schema:\n\n";
  // The keys must match those that RawFindingRecord reads, and the severity words are ones that
  // severity_rank knows. There is no key for the check, because normalize_finding sets it to
  // "main".
  out += "{\n"
         "  \"findings\": [\n"
         "    {\n"
         "      \"severity\": \"low|medium|high|critical\",\n"
         "      \"path\": \"relative/path/to/file\",\n"
         "      \"line_start\": 10,\n"
         "      \"line_end\": 12,\n"
         "      \"summary\": \"One-paragraph actionable explanation of the issue and the fix\"\n"
         "    }\n"
         "  ]\n"
         "}\n"
         "\n"
         "If there are no real issues, return:\n"
         "{\"findings\":[]}\n\n";
  // Asked for so that the answer is plain JSON, although parse_check_output also copes with a
  // fence or with prose before the object.
  out += "Do NOT include any text before or after the JSON. Do NOT wrap the JSON in code fences.\n\n";
  out += "## Diff\n\n```diff\n";
  std::string_view body = text;
  while (body.ends_with('\n')) body.remove_suffix(1);
  out += std::string(body);
  out += "\n```\n";
  return out;
}

// The string is built on the first call and lives until the program ends, so the returned
// reference stays valid. handle_review uses it when no prompt file is given.
const std::string& builtin_review_prompt() {
  // This text is tied to code elsewhere: the "main" value matches what run_main_pass stamps on its
  // findings, and the Checks section refers to the columns that build_single_prompt writes. The
  // file prompts carry the same text but list no checks.
  static const std::string prompt =
      "You are reviewing a code change for **correctness bugs**, security issues,\n"
      "performance problems and style violations. Be precise and concrete: cite the\n"
      "exact lines and explain the failure mode, not just the symptom.\n"
      "\n"
      "## Output\n"
      "\n"
      "Emit one JSON object per line for every issue you find, with these fields:\n"
      "\n"
      "- `severity`: one of `low`, `medium`, `high`, `critical`\n"
      "- `path`: the repo-relative path of the file\n"
      "- `line_start`: the first line of the issue (1-indexed)\n"
      "- `line_end`: the last line of the issue\n"
      "- `summary`: one paragraph naming the issue and the fix\n"
      "- `check`: the `name` of the check that produced the finding, or `main` for the main review pass\n"
      "\n"
      "When there are no issues, emit a single line containing `[]`.\n"
      "\n"
      "## Correctness pass (run this for every diff)\n"
      "\n"
      "Before delegating to checks, walk every changed function and look hard for:\n"
      "\n"
      "- **Silent error paths.** Errors caught and dropped, fallbacks that hide a failure, a failure reported as "
      "success.\n"
      "- **Off-by-one and boundary errors.** Loop bounds, slicing, empty and single-element inputs, limits that are "
      "inclusive where they should be exclusive.\n"
      "- **Unhandled error returns.** Results ignored, optional values read without a check.\n"
      "- **Concurrency hazards.** Data races, locks held across awaits, ordering assumptions between tasks.\n"
      "- **Resource lifecycle.** Files, handles, processes or connections that leak on an early return or a "
      "failure.\n"
      "- **Input validation.** Outside input reaching paths, commands, queries or sizes unchecked.\n"
      "- **State that leaks across requests.** Caches, globals or buffers that carry one caller's data into the "
      "next call.\n"
      "- **Logic that contradicts the comment, docstring, or function name.** The code does something other than "
      "what it says.\n"
      "\n"
      "Findings of this pass carry `\"check\": \"main\"`.\n"
      "\n"
      "## Code-quality pass\n"
      "\n"
      "Alongside the correctness pass, call out:\n"
      "\n"
      "- **Bugs and hackiness.** Workarounds, special cases and magic values that will break.\n"
      "- **Unnecessary code.** Dead branches, duplicated logic, code the change no longer needs.\n"
      "- **Too much shared mutable state.** State that many parts write where one owner would do.\n"
      "- **Abstraction fit, in both directions.** Unnecessary indirection as well as missing abstractions; give "
      "each finding concrete locations and exactly one recommended action.\n"
      "\n"
      "## Guidelines\n"
      "\n"
      "- Comment only on the diff, not on code it does not touch.\n"
      "- Prefer a few high-signal findings over many weak ones.\n"
      "- Treat style nits as `low` severity; keep `high` and `critical` for real defects, regressions and security "
      "issues.\n"
      "\n"
      "## Checks\n"
      "\n"
      "When the request lists subagent checks, dispatch all of them in parallel first, each through the `delegate`\n"
      "tool, asynchronously, with the check body as its instructions, the check's model and its turn limit as the\n"
      "maximum turns:\n"
      "\n"
      "```\n"
      "delegate(instructions: <check body>, async: true, model: <check model>, max_turns: <check turn_limit>)\n"
      "```\n"
      "\n"
      "Never pass the check's `tools` value as the `extensions` filter: that filter names extensions (such as\n"
      "`developer`, `summon`), not tools. After dispatching every check, collect each result with `load(taskId)`.\n"
      "Run your own correctness pass meanwhile. Every subagent finding carries its check's `name` in `check`, and\n"
      "all findings go into the same JSON output.\n";
  return prompt;
}

// Reviews each file of the diff in its own child and returns the findings file by file in diff
// order. Failures of single files are written to stderr and do not fail the pass, so the result
// can be partial or empty.
async::Task<std::vector<Finding>> run_main_pass(std::string diff, std::string base_prompt, Options options) {
  // Lets the caller start this pass beside the checks in every orchestrated run, and get an empty
  // list when only the checks are wanted.
  if (options.checks_only) co_return std::vector<Finding>{};
  auto files = split_diff_by_file(diff);
  if (files.empty()) co_return std::vector<Finding>{};
  // Shared ownership, because each task keeps the semaphore in its own frame.
  auto permits = std::make_shared<async::Semaphore>(kChildrenAtOnce);
  // The same fallback of 25 turns as in the table of build_single_prompt.
  const std::uint64_t turns = options.turn_limit.value_or(25);
  std::vector<async::Task<FileOutcome>> tasks;
  for (const auto& file : files) {
    tasks.push_back(review_file(permits, file, base_prompt, options.provider, options.model, options.instructions, turns));
  }
  // One slot per file, sized before any task runs, because the tasks finish in any order. If the
  // third file is done first it fills results[2], and the others stay empty until their turn.
  std::vector<std::vector<Finding>> results(files.size());
  const bool quiet = options.quiet;
  // The callback can capture locals by reference, since this coroutine waits here until the
  // gathering is over.
  co_await gather<FileOutcome>(std::move(tasks), "review file",
                               [&](std::size_t i, std::expected<FileOutcome, async::JoinError> done) {
                                 // Failure has two levels: here the task itself broke down, so
                                 // there is no path to name, and below the child's review failed
                                 // for a known file. In both cases the slot stays empty and the
                                 // other files go on.
                                 if (!done) {
                                   write_stderr("tovan review: main-pass task panicked: " + done.error().message + "\n");
                                   return;
                                 }
                                 if (!done->findings) {
                                   write_stderr("tovan review: main pass on '" + done->path +
                                                "' failed: " + done->findings.error().message() + "\n");
                                   return;
                                 }
                                 for (auto& raw : *done->findings) {
                                   // The path of the reviewed file stands in when the child left
                                   // it out, and a missing severity counts as medium.
                                   results[i].push_back(normalize_finding(std::move(raw), "main", "medium", done->path));
                                 }
                                 // Only the success message obeys quiet; the two failure messages
                                 // above are always written.
                                 if (!quiet) {
                                   write_stderr(fmt::format("tovan review: main pass on '{}' completed: {} finding(s)\n",
                                                            done->path, results[i].size()));
                                 }
                               });
  std::vector<Finding> out;
  // Joining the slots by index makes the order of the output independent of which child was
  // fastest.
  for (auto& r : results) out.insert(out.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
  co_return out;
}

}  // namespace tovan::cli::commands::review
