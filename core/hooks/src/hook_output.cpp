/*
 * Turns what a hook process left behind, its exit code, stdout and stderr, into an allow, deny or
 * failure verdict. Exit code 2 denies by itself; otherwise stdout is trimmed and, if it starts
 * like a JSON object, read for a decision. A separate function builds the decision for the case
 * where the payload could not be serialized and the hooks have no output to read.
 */
#include "tovan/hooks/hook_output.hpp"

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/json/json.hpp>

namespace tovan::hooks {

namespace {

// Length of the white-space character at the front of `s`, 0 when there is none.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto starts = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
  static constexpr std::string_view kTwo[] = {"\xc2\x85", "\xc2\xa0"};
  for (auto seq : kTwo) {
    if (starts(seq)) return 2;
  }
  static constexpr std::string_view kThree[] = {
      "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto seq : kThree) {
    if (starts(seq)) return 3;
  }
  // U+2000 to U+200A
  if (s.size() >= 3 && s[0] == '\xe2' && s[1] == '\x80' && static_cast<unsigned char>(s[2]) >= 0x80 &&
      static_cast<unsigned char>(s[2]) <= 0x8a) {
    return 3;
  }
  return 0;
}

// Tries the last one, two and three bytes and accepts a tail only if one space character fills it
// exactly. For "ok\xc2\xa0" the single byte \xa0 gives 0, then the two-byte tail gives 2.
std::size_t space_at_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    auto tail = s.substr(s.size() - n);
    if (space_at_front(tail) == n) return n;
  }
  return 0;
}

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
  if (!r.finish()) return {};
  return out;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

std::string lossy_trimmed(std::string_view bytes) {
  // The trimmed view is copied before the full expression ends, while a temporary made by the
  // conversion still exists.
  return std::string(trim_unicode_space(base::to_valid_utf8(bytes)));
}

HookVerdict interpret_hook_output(const HookCommandOutput& out) {
  // Checked before stdout and payload_delivered, so neither can change this denial.
  if (out.exit_code == 2) {
    auto reason = lossy_trimmed(out.stderr_bytes);
    return HookVerdict::deny(reason.empty() ? std::string(kDefaultDenyReason) : std::move(reason));
  }
  HookVerdict verdict;
  if (!base::is_valid_utf8(out.stdout_bytes)) {
    verdict = HookVerdict::failure("the hook wrote invalid UTF-8 to stdout");
  } else {
    auto trimmed = trim_unicode_space(out.stdout_bytes);
    Resp resp;
    if (!trimmed.empty() && trimmed.front() == '{') {
      resp = read_resp(trimmed);
    }
    // A block is honoured whatever the exit code, and returns before the delivery check below. An
    // absent decision compares unequal.
    if (resp.decision == "block") {
      return HookVerdict::deny(resp.reason && !resp.reason->empty() ? *resp.reason
                                                                   : std::string(kDefaultDenyReason));
    }
    if (out.exit_code != 0) {
      verdict = HookVerdict::failure(
          fmt::format("the hook exited with status {} and no usable decision", out.exit_code));
    } else if (trimmed.empty() || resp.decision == "allow") {
      verdict = HookVerdict::allow();
    } else {
      verdict = HookVerdict::failure("the hook exited 0 without an allow or block decision on stdout");
    }
  }
  // An allow counts only if the hook received the payload; this failure also replaces the ones
  // found above.
  if (!out.payload_delivered) {
    return HookVerdict::failure("the hook did not receive the request payload");
  }
  return verdict;
}

// One selected command with on_failure Block is enough to deny, and the first such command names
// the plugin. Only PreToolUse gets a denial; for other events the result carries just the cause.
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
