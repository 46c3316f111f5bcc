// The orchestrator's read-only tools: the session listing and the view of one session,
// its first and last message or a summary the model writes.

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tovan/agent/execution_manager.hpp>
#include <tovan/base/time.hpp>
#include <tovan/context_management/summarize.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/thinking_off_completion.hpp>

#include "orchestrator_tools.hpp"

#include "tovan/base/try.hpp"

namespace tovan::platform_extensions::orchestrator {

namespace {

constexpr std::string_view kSummarySystem =
    "You are a helpful assistant. Summarize the following conversation concisely, capturing the key topics, "
    "decisions, and current state. Be brief.";

// Accepts absent arguments as well as a missing key, so list_sessions can be called with nothing
// at all and use its defaults.
std::optional<std::string> optional_text(const Arguments& arguments, const char* key) {
  if (!arguments || !arguments->is_object()) return std::nullopt;
  auto it = arguments->find(key);
  if (it == arguments->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a whole number of zero or more counts; anything else is as if absent.
std::optional<std::uint64_t> optional_count(const Arguments& arguments, const char* key) {
  if (!arguments || !arguments->is_object()) return std::nullopt;
  auto it = arguments->find(key);
  if (it == arguments->end()) return std::nullopt;
  // A non-negative number may be stored as unsigned or as signed, so both forms are tried. 5 is
  // accepted either way, while -1, 2.5 and "5" give no value and leave the caller's default.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::string shown_time(const session_record::Session& s) { return format_utc(s.updated_at, "%Y-%m-%d %H:%M"); }

}  // namespace

// Kept outside the anonymous namespace because the tools that act on agents call it too.
Outcome<std::shared_ptr<agent::ExecutionManager>> agent_manager() {
  auto manager = agent::ExecutionManager::instance();
  if (!manager) return std::unexpected(fmt::format("Failed to get agent manager: {}", manager.error().message()));
  return std::move(*manager);
}

// Reads the arguments, fetches the sessions, sorts and cuts them, then asks the manager for each
// one's status. Nothing is changed in any session.
async::Task<Outcome<std::string>> list_sessions(const Context& ctx, Arguments arguments) {
  const auto type_text = optional_text(arguments, "session_type");
  const std::uint64_t last_n = optional_count(arguments, "last_n").value_or(10);
  TOVAN_CO_TRY(auto manager, agent_manager());
  std::optional<session_record::SessionType> type;
  if (type_text) {
    type = session_record::parse_session_type(*type_text);
    // A type that does not parse is refused instead of being ignored, which would list every
    // session. A session_type that is not a string reads as absent and does list them all.
    if (!type) co_return std::unexpected(fmt::format("Invalid session type '{}': Matching variant not found", *type_text));
  }
  session::Result<std::vector<session_record::Session>> listed = std::vector<session_record::Session>{};
  if (type) {
    auto by_type = ctx.session_manager->list_sessions_by_types({*type});
    listed = co_await std::move(by_type);
  } else {
    listed = co_await ctx.session_manager->list_sessions();
  }
  if (!listed) co_return std::unexpected(fmt::format("Failed to list sessions: {}", listed.error().message));
  auto sessions = std::move(*listed);
  // Sorting must come before the cut, or the sessions kept would not be the most recent ones.
  sort_newest_first(sessions);
  // Taken before the cut so that the heading can tell how much is left out: 25 sessions with the
  // default limit give "Showing 10 of 25".
  const std::size_t total = sessions.size();
  // The comparison makes the cast lossless, since a value below size() fits in size_t, and it
  // keeps resize from padding the list with blank sessions when the limit is larger.
  if (last_n < sessions.size()) sessions.resize(static_cast<std::size_t>(last_n));
  // Also reached when last_n is 0, even if sessions exist.
  if (sessions.empty()) co_return std::string("No sessions found.");

  // The loaded ids are read once and put in a set, so each session below needs one lookup and not
  // a scan.
  const auto ids = (manager)->loaded_session_ids();
  const std::unordered_set<std::string> loaded(ids.begin(), ids.end());
  std::vector<std::string> pieces{fmt::format("Showing {} of {} session(s):\n", sessions.size(), total)};
  for (const auto& s : sessions) {
    std::string status = "○ idle";
    // Busy is asked only of loaded sessions, so one whose agent is not in memory shows as idle.
    if (loaded.contains(s.id)) status = (manager)->has_active_operation(s.id) ? "🔄 busy" : "✓ loaded";
    pieces.push_back(fmt::format("- **{}** ({})\n  Type: {} | Status: {} | Messages: {} | Updated: {}", s.name, s.id,
                                 session_record::to_text(s.session_type), status, s.message_count, shown_time(s)));
  }
  co_return fmt::format("{}", fmt::join(pieces, "\n"));
}

// Builds a heading from the session record, then adds a body chosen by mode. The mode is checked
// last, so a wrong mode on a session that cannot be loaded reports the session, and on one that
// can, the heading is discarded with the error.
async::Task<Outcome<std::string>> view_session(const Context& ctx, std::string caller_session_id, Arguments arguments) {
  if (!arguments) co_return std::unexpected(std::string("Missing arguments"));
  TOVAN_CO_TRY(auto session_id, require_string_arg(*arguments, "session_id"));
  const std::string mode = optional_text(arguments, "mode").value_or("first_last");
  // The flag asks for the conversation too, which both modes read; send_message passes false
  // because it needs only the type and parent.
  auto loaded = co_await ctx.session_manager->get_session(session_id, true);
  if (!loaded) co_return std::unexpected(fmt::format("Session '{}' not found: {}", session_id, loaded.error().message));
  const session_record::Session& s = *loaded;
  TOVAN_CO_TRY(auto manager, agent_manager());
  // Two states only here: a session that is loaded but not running a turn shows as idle, where the
  // listing would say loaded.
  const char* status = (manager)->has_active_operation(session_id) ? "🔄 busy" : "idle";
  std::vector<std::string> pieces{fmt::format(
      "# Session: {} ({})\n\nType: {} | Status: {} | Working dir: {}\nMessages: {} | Updated: {}\n", s.name, s.id,
      session_record::to_text(s.session_type), status, s.working_dir, s.message_count, shown_time(s))};

  if (mode == "first_last") {
    const auto shown = s.conversation ? viewable_messages(*s.conversation) : std::vector<conversation::Message>{};
    if (shown.empty()) {
      pieces.emplace_back("No messages in this session.");
    } else {
      pieces.push_back("## First message\n" + context_management::summarize::format_message_for_summary(shown.front()));
      if (shown.size() > 1) {
        // The size test keeps the subtraction from wrapping below zero. One viewable message
        // prints only the first part, two report 0 omitted, and ten report 8.
        pieces.push_back(fmt::format("\n*({} messages omitted)*\n", shown.size() - 2));
        pieces.push_back("## Last message\n" + context_management::summarize::format_message_for_summary(shown.back()));
      }
    }
  } else if (mode == "summarize") {
    if (!s.conversation || s.conversation->empty()) {
      pieces.emplace_back("No messages to summarize.");
    } else {
      // The summary is written by the serving agent's provider, not that of the viewed session. It
      // is fetched after the empty check, so a session without messages needs no provider and
      // makes no model call.
      TOVAN_CO_TRY(auto provider, co_await current_agent_provider(ctx));
      std::vector<std::string> lines;
      for (const auto& m : viewable_messages(*s.conversation)) {
        lines.push_back(context_management::summarize::format_message_for_summary(m));
      }
      // The count is that of the whole conversation, while the lines hold only its viewable
      // messages, so the two can differ.
      std::vector<conversation::Message> request{conversation::Message::user().with_text(fmt::format(
          "Summarize this conversation ({} messages):\n\n{}", s.conversation->size(), fmt::join(lines, "\n")))};
      std::string provider_name((provider)->get_name());
      TOVAN_CO_TRY(auto settings, co_await resolve_model_config(ctx, std::move(provider_name)));
      // The request is made under the caller's session id, not the id of the session being
      // summarized.
      auto asking = session::complete_without_thinking(provider, std::move(settings), caller_session_id,
                                                             std::string(kSummarySystem), std::move(request), {});
      auto answer = co_await std::move(asking);
      if (!answer) co_return std::unexpected(fmt::format("LLM summarization failed: {}", answer.error().display()));
      std::vector<std::string> texts;
      for (const auto& item : answer->message.content) {
        // Only text parts of the answer are kept, joined by line breaks; an answer without any
        // leaves the heading with an empty body.
        if (const auto* t = std::get_if<conversation::TextContent>(&item)) texts.push_back(t->text);
      }
      pieces.push_back(fmt::format("## Summary\n\n{}", fmt::join(texts, "\n")));
    }
  } else {
    co_return std::unexpected(fmt::format("Unknown mode '{}'. Use 'first_last' or 'summarize'.", mode));
  }
  co_return fmt::format("{}", fmt::join(pieces, "\n"));
}

}  // namespace tovan::platform_extensions::orchestrator
