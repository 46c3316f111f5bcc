/*
 * Builds the message that tells the model the time, the working directory and, once enough is used
 * up, what remains of its token and turn budgets. turn_context_message gathers the inputs from the
 * session record, the provider and the extensions, and the helpers above it turn them into text. A
 * helper with nothing to report returns nullopt and its section is left out. A known context limit
 * below kSmallContext suppresses the whole message, while an unknown limit does not.
 */
#include "tovan/agent/turn_context.hpp"

#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include <tovan/config/config.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tokens/context_limit.hpp>

namespace tovan::agent {
namespace {

constexpr std::uint64_t kSmallContext = 32'000;

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// Casting NaN or an out-of-range double to an integer is undefined behaviour, so those cases are
// settled before the cast, which then truncates toward zero.
std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) {
    return 0;
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(v);
}

// A missing model config, provider or limit all end as nullopt, which callers treat as "limit
// unknown" rather than as a failure.
async::Task<std::optional<std::uint64_t>> session_context_limit(Agent& agent, const session_record::Session& s) {
  if (!s.model_config) {
    co_return std::nullopt;
  }
  auto provider = agent.provider();
  if (!provider) {
    co_return std::nullopt;
  }
  auto limit = co_await tokens::configured_context_limit(**provider, s.model_config->model_name);
  if (!limit) {
    co_return std::nullopt;
  }
  co_return *limit;
}

}  // namespace

// Only the content is escaped, so "a<b" becomes "a&lt;b"; the tag goes in as given and must
// already be a valid element name.
std::string xml_element(std::string_view tag, std::string_view content) {
  std::string escaped;
  for (char c : content) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    default:
      escaped += c;
    }
  }
  return fmt::format("<{0}>{1}</{0}>", tag, escaped);
}

std::optional<std::string> turn_budget(std::uint32_t turns_taken, std::uint32_t limit) {
  if (limit == 0) {
    return std::nullopt;
  }
  // Stays silent until half the limit is used: with a limit of 25, 12 turns give 24 < 25 and no
  // text, 13 give "13/25 used". The first test keeps the doubling from wrapping; from 2^31 turns
  // on, half of any 32-bit limit is already reached.
  if (turns_taken < (1u << 31) && turns_taken * 2u < limit) {
    return std::nullopt;
  }
  return xml_element("turn-budget", fmt::format("{}/{} used", turns_taken, limit));
}

std::optional<std::string> compaction_status_text(std::optional<std::int32_t> total_tokens,
                                                  std::optional<std::uint64_t> context_limit, double threshold) {
  // The threshold tests are negated so that NaN, which fails both comparisons, is rejected too.
  if (!total_tokens || *total_tokens < 1 || !context_limit || *context_limit == 0 || !(threshold > 0.0) ||
      !(threshold < 1.0)) {
    return std::nullopt;
  }
  // A limit of 128000 at threshold 0.8 gives a budget of 102400; the status first appears at 51200
  // tokens, as "~51k tokens remaining".
  std::int32_t budget = saturate_i32(threshold * static_cast<double>(*context_limit));
  // A tiny product truncates to 0, which must not reach the division below.
  if (budget < 1) {
    return std::nullopt;
  }
  if (static_cast<double>(*total_tokens) / static_cast<double>(budget) < 0.5) {
    return std::nullopt;
  }
  std::int32_t remaining = budget - *total_tokens;
  return fmt::format("~{}k tokens remaining", remaining / 1000);
}

std::optional<conversation::Message> turn_context_message_of(std::string working_dir, std::optional<std::uint64_t> context_limit,
                                               std::vector<std::string> sections, std::string current_time) {
  if (context_limit && *context_limit < kSmallContext) {
    return std::nullopt;
  }
  std::string text = "<turn-context>\n" + xml_element("current-time", current_time) + "\n" +
                     xml_element("working-directory", working_dir);
  // Sections keep the caller's order and are inserted unescaped, since they may already be
  // elements made by xml_element.
  for (const auto& section : sections) {
    if (!blank(section)) {
      text += "\n\n" + section;
    }
  }
  text += "\n</turn-context>";
  conversation::MessageMetadata meta;
  meta.user_visible = false;
  meta.turn_context = true;
  return conversation::Message::user().with_text(std::move(text)).with_metadata(meta);
}

std::string local_time_text(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_gmtoff counts seconds east of UTC. The sign is taken before the absolute value so that
  // hours and minutes both print positive: -12600 becomes -210 minutes, then "-03:30".
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:00 {}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, sign, offset / 60, offset % 60);
}

double auto_compact_threshold() {
  auto value = config::Config::global().get_param<double>("TOVAN_AUTO_COMPACT_THRESHOLD");
  return value ? *value : 0.8;
}

async::Task<std::optional<conversation::Message>> turn_context_message(Agent& agent, std::string session_id,
                                                         std::uint32_t turns_taken, std::uint32_t max_turns,
                                                         std::chrono::system_clock::time_point started) {
  // If the record cannot be loaded the message is still built, with "." as directory, no known
  // limit and no compaction status.
  auto loaded = co_await agent.sessions()->get_session_record(session_id);
  std::optional<std::uint64_t> limit;
  std::string working_dir = ".";
  std::optional<std::string> status;
  if (loaded) {
    limit = co_await session_context_limit(agent, *loaded);
    working_dir = loaded->working_dir;
    status = compaction_status_text(loaded->usage.total_tokens, limit, auto_compact_threshold());
  }
  // turn_context_message_of makes the same check, but leaving here avoids asking the extensions
  // for sections that would be thrown away.
  if (limit && *limit < kSmallContext) {
    co_return std::nullopt;
  }
  std::vector<std::string> sections = co_await agent.extensions()->collect_moim(session_id);
  if (status) {
    sections.push_back(xml_element("compaction", *status));
  }
  if (auto budget = turn_budget(turns_taken, max_turns)) {
    sections.push_back(std::move(*budget));
  }
  co_return turn_context_message_of(std::move(working_dir), limit, std::move(sections), local_time_text(started));
}

}  // namespace tovan::agent
