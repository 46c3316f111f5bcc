// Review children: copies of this program run headless on one prompt each, and the check
// fan-out, at most four children at a time, results kept in check order.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "review_gather.hpp"
#include "review_parts.hpp"
#include "tovan/async/semaphore.hpp"
#include "tovan/base/text.hpp"
#include "tovan/os/async_child_process.hpp"

namespace tovan::cli::commands::review {

namespace {

namespace fs = std::filesystem;

// Limits running children, not tasks: run_checks makes a task for every check, and those beyond
// the limit wait in run_check for a permit.
constexpr std::size_t kChildrenAtOnce = 4;

// A code with its top bit set, which is a negative number when signed, is shown as hex: -1 becomes
// "exit code: 0xffffffff", while 3 stays "exit code: 3". Without a code the signal number is
// shown, or 0 if there is none either.
std::string exit_text(const os::ExitStatus& status) {
  if (status.code) {
    const auto code = static_cast<std::uint32_t>(*status.code);
    if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", *status.code);
  }
  return fmt::format("signal: {}", status.signal.value_or(0));
}

// Shortens a child's error output for use in a message. The limit is 500 bytes of the converted
// text, not characters, and the ellipsis comes on top of it.
std::string clip_stderr(std::string_view bytes) {
  std::string text = base::to_valid_utf8(bytes);
  if (text.size() <= 500) return text;
  // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut would
  // split a character, so it moves back: with a three-byte character at 499 to 501, end goes from
  // 500 to 499 and the whole character is dropped.
  std::size_t end = 500;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\u2026";
}

Error with_cause(std::string message, const os::Error& cause) {
  return Error::with_causes(std::move(message), {cause.display()});
}

// Carries the check back with its result, because the reporting callback in run_checks needs the
// name for both success and failure.
struct CheckOutcome {
  cli_definition::ReviewCheck check;
  Result<std::vector<Finding>> findings;
};

async::Task<CheckOutcome> run_check(std::shared_ptr<async::Semaphore> permits, cli_definition::ReviewCheck check, std::string diff,
                                    std::optional<std::string> provider, std::optional<std::string> model,
                                    std::optional<std::string> instructions, std::uint64_t turn_limit) {
  // Held in a local until the coroutine ends, so the permit covers the child's whole life.
  // Dropping it earlier would let more than kChildrenAtOnce children run.
  auto permit = co_await permits->acquire();
  std::string prompt = cli_definition::build_check_prompt(check, diff, instructions, turn_limit);
  auto raw = co_await run_review_subprocess(turn_limit, std::move(prompt), "check '" + check.name + "'",
                                            std::move(provider), std::move(model));
  if (!raw) co_return CheckOutcome{std::move(check), std::unexpected(std::move(raw.error()))};
  std::vector<Finding> findings;
  // Fallback severity for findings of this check: its own default, or "medium" when it has none.
  const std::string severity = check.default_severity.value_or("medium");
  for (auto& r : *raw) findings.push_back(normalize_finding(std::move(r), check.name, severity, ""));
  co_return CheckOutcome{std::move(check), std::move(findings)};
}

}  // namespace

// Runs one child to its end and returns the findings in its answer. Failures to start, feed, read
// or wait come back as errors, as does an unsuccessful exit; label only names the child in those
// messages.
async::Task<Result<std::vector<RawFinding>>> run_review_subprocess(std::optional<std::uint64_t> max_turns,
                                                                   std::string prompt, std::string label,
                                                                   std::optional<std::string> provider,
                                                                   std::optional<std::string> model) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::error_code ec;
  // Resolves the running executable itself, so the child is the same program whatever PATH or the
  // working directory say.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) co_return std::unexpected(Error::with_causes("locate current tovan binary", {ec.message()}));
  os::SpawnOptions options;
  // The prompt travels over standard input rather than as an argument, so a large diff does not
  // run into the system's limit on argument length.
  options.argv = {self.string(), "run", "--no-session", "--quiet", "--no-profile", "-i", "-"};
  if (provider) options.argv.insert(options.argv.end(), {"--provider", *provider});
  if (model) options.argv.insert(options.argv.end(), {"--model", *model});
  if (max_turns) options.argv.insert(options.argv.end(), {"--max-turns", std::to_string(*max_turns)});
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto child = os::AsyncChildProcess::spawn(co_await boost::asio::this_coro::executor, options);
  if (!child) co_return std::unexpected(with_cause("spawn subprocess for " + label, child.error()));
  auto& input = child->stdin_pipe();
  // Closing the pipe after the write gives the child its end of input; without it a child that
  // reads to the end would wait forever. The lambda captures by reference, which holds because
  // this coroutine awaits it before its locals go away.
  auto feed = [&]() -> async::Task<os::Result<>> {
    auto written = co_await input.write_all(prompt);
    input.close();
    co_return written;
  };
  auto [fed, out, err] =
      co_await (feed() && child->stdout_pipe().read_to_end() && child->stderr_pipe().read_to_end());
  if (!fed) co_return std::unexpected(with_cause("write prompt to " + label + " stdin", fed.error()));
  if (!out) co_return std::unexpected(with_cause("wait on " + label, out.error()));
  if (!err) co_return std::unexpected(with_cause("wait on " + label, err.error()));
  // Waited for only after both output pipes are drained. A child blocked on a full pipe would not
  // exit, which is also why the write and the two reads above run together.
  auto status = co_await child->wait();
  if (!status) co_return std::unexpected(with_cause("wait on " + label, status.error()));
  // Output of an unsuccessful child is not parsed, even if it holds findings; only its clipped
  // error output goes into the message.
  if (!status->success()) {
    co_return fail(fmt::format("{} subprocess exited with status {}: {}", label, exit_text(*status), clip_stderr(*err)));
  }
  co_return parse_check_output(*out);
}

async::Task<std::vector<std::vector<Finding>>> run_checks(std::vector<cli_definition::ReviewCheck> checks, std::string diff,
                                                          Options options) {
  // Sized in advance so that each outcome can be stored at its check's index, whatever order the
  // children finish in.
  std::vector<std::vector<Finding>> results(checks.size());
  if (checks.empty()) co_return results;
  auto permits = std::make_shared<async::Semaphore>(kChildrenAtOnce);
  std::vector<async::Task<CheckOutcome>> tasks;
  for (const auto& check : checks) {
    std::optional<std::string> model;
    if (options.override_model) {
      model = options.override_model;
    } else if (options.provider || !check.model) {
      // Naming a provider sets the check's own model aside, even if options.model is empty; then
      // no --model argument is passed at all.
      model = options.model;
    } else {
      model = check.model;
    }
    // The check's own limit wins over the option, and 25 applies when neither is set. A check with
    // 10 under an option of 40 gets 10.
    const std::uint64_t turns = check.turn_limit ? *check.turn_limit : options.turn_limit.value_or(25);
    tasks.push_back(run_check(permits, check, diff, options.provider, model, options.instructions, turns));
  }
  const bool quiet = options.quiet;
  co_await gather<CheckOutcome>(std::move(tasks), "review check",
                                [&](std::size_t i, std::expected<CheckOutcome, async::JoinError> done) {
                                  // There is no outcome to read in this case, so the message
                                  // cannot name the check. The other checks keep their results.
                                  if (!done) {
                                    write_stderr("tovan review: check task panicked: " + done.error().message + "\n");
                                    return;
                                  }
                                  if (!done->findings) {
                                    write_stderr("tovan review: check '" + done->check.name +
                                                 "' failed: " + done->findings.error().message() + "\n");
                                    return;
                                  }
                                  // Quiet silences only this success line; the failure messages
                                  // above are printed regardless.
                                  if (!quiet) {
                                    write_stderr(fmt::format("tovan review: check '{}' completed: {} finding(s)\n",
                                                             done->check.name, done->findings->size()));
                                  }
                                  results[i] = std::move(*done->findings);
                                });
  co_return results;
}

}  // namespace tovan::cli::commands::review
