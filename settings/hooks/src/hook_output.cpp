/*
 * Turns a finished hook command's exit code and output into allow, deny or failure. Exit code 2 is
 * judged first, then the JSON answer on stdout, then the exit code again, and last whether the
 * payload arrived. A refusal returns at once, so later checks cannot weaken it.
 */
#include "tovan/hooks/hook_output.hpp"

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/json/json.hpp>

namespace tovan::hooks {

namespace {

struct Resp {
  std::optional<std::string> decision;
  std::optional<std::string> reason;
};

// Anything that is not a clean {"decision", "reason"} object reads as silence.
Resp read_resp(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return {};
  json::ObjectReader r(doc->root(), "struct Resp", {.positional = false});
  Resp out;
  out.decision = r.optional<std::string>("decision");
  out.reason = r.optional<std::string>("reason");
  // A fault in one field discards both, so a "block" beside a malformed reason does not count as a
  // decision.
  if (!r.finish()) return {};
  return out;
}

}  // namespace

std::string lossy_trimmed(std::string_view bytes) {
  return std::string(base::trim_whitespace(base::to_valid_utf8(bytes)));
}

HookVerdict interpret_hook_output(const HookCommandOutput& out) {
  // Here stderr holds the reason and stdout is not looked at.
  if (out.exit_code == 2) {
    auto reason = lossy_trimmed(out.stderr_bytes);
    return HookVerdict::deny(reason.empty() ? std::string(kDefaultDenyReason) : std::move(reason));
  }
  HookVerdict verdict;
  if (!base::is_valid_utf8(out.stdout_bytes)) {
    verdict = HookVerdict::failure("the hook wrote invalid UTF-8 to stdout");
  } else {
    auto trimmed = base::trim_whitespace(out.stdout_bytes);
    Resp resp;
    if (!trimmed.empty() && trimmed.front() == '{') {
      resp = read_resp(trimmed);
    }
    // Comes before the exit code check: a "block" answer denies even when the command exited with
    // 1.
    if (resp.decision == "block") {
      return HookVerdict::deny(resp.reason && !resp.reason->empty() ? *resp.reason
                                                                   : std::string(kDefaultDenyReason));
    }
    // Exit 1 with "allow" is a failure. At exit 0, silence or "allow" passes, while plain text
    // such as "ok" fails.
    if (out.exit_code != 0) {
      verdict = HookVerdict::failure(
          fmt::format("the hook exited with status {} and no usable decision", out.exit_code));
    } else if (trimmed.empty() || resp.decision == "allow") {
      verdict = HookVerdict::allow();
    } else {
      verdict = HookVerdict::failure("the hook exited 0 without an allow or block decision on stdout");
    }
  }
  // An allow from a command that never saw the request is worth nothing, so it becomes a failure
  // here.
  if (!out.payload_delivered) {
    return HookVerdict::failure("the hook did not receive the request payload");
  }
  return verdict;
}

// The first blocking command in the selection names the refusing plugin, and only PreToolUse gets
// a denial; otherwise the cause alone is recorded.
HookDecision payload_failure_verdict(const std::vector<SelectedCommand>& selected, HookEvent event) {
  HookDecision d;
  d.cause = HookCause::HookFailure;
  for (const auto& s : selected) {
    if (s.action->on_failure == OnFailure::Block) {
      if (event == HookEvent::PreToolUse) {
        d.denial = HookDenial{"the hook payload could not be serialized", s.rule->plugin};
      }
      break;
    }
  }
  return d;
}

}  // namespace tovan::hooks
