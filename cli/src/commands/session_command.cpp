// `session list` and `session remove`, and the routing of the session sub-commands.
#include "tovan/cli/commands/session.hpp"

#include <cerrno>
#include <map>
#include <ostream>
#include <regex>

#include "tovan/base/text.hpp"
#include "tovan/base/time.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/terminal_prompts.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session/session_record.hpp"
#include "tovan/session/text_utils.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli {

using session_record::Session;
using session_record::SessionType;

// Each call makes a new manager over the same process-wide storage. The schedule commands use it
// too, so both see the same sessions.
Result<std::shared_ptr<session::SessionManager>> process_session_manager() {
  auto storage = session::SessionStorage::global();
  if (!storage) return std::unexpected(to_error(storage.error()));
  return std::make_shared<session::SessionManager>(*storage);
}

// Opens the session store before looking at the subcommand, so a store failure is reported the
// same way for all of them. The manager pointer lives in this coroutine, which keeps the reference
// passed to the handlers valid until they finish.
async::Task<Result<void>> handle_session_command(cli_definition::SessionCommand command) {
  TOVAN_CO_TRY(auto manager, process_session_manager());
  output::LinePrompts prompts;
  const auto& m = *manager;
  if (auto* list = std::get_if<cli_definition::SessionCommand::List>(&command.value)) {
    co_return co_await commands::session::list_command(m, std::move(*list));
  }
  if (auto* remove = std::get_if<cli_definition::SessionCommand::Remove>(&command.value)) {
    co_return co_await commands::session::remove_command(m, prompts, std::move(*remove));
  }
  if (auto* exp = std::get_if<cli_definition::SessionCommand::Export>(&command.value)) {
    co_return co_await commands::session::export_command(m, prompts, std::move(*exp));
  }
  if (auto* imp = std::get_if<cli_definition::SessionCommand::Import>(&command.value)) {
    co_return co_await commands::session::import_command(m, std::move(*imp));
  }
  // Diagnostics is what remains after the tests above. A new alternative without a branch of its
  // own would make std::get throw here.
  co_return co_await commands::session::diagnostics_command(m, prompts,
                                                            std::get<cli_definition::SessionCommand::Diagnostics>(command.value));
}

namespace commands::session {

namespace {

// For comparing only: bytes that are not valid UTF-8 are replaced and ASCII letters lowered, so
// the result may no longer name the real folder.
std::string lowered_lossy(const std::filesystem::path& path) {
  return base::ascii_lower(base::to_valid_utf8(path.string()));
}

// Adds the line break but does not clean the text; callers pass stored names through shown()
// first.
Result<void> print(std::string_view text) { return write_stdout(std::string(text) + '\n'); }

// Stored names and folders come from anywhere (an imported file, a shell): what reaches
// the terminal is one clean line.
std::string shown(std::string_view text) { return output::clean_display_line(text); }

// Also serves as the map key in choose_sessions_to_remove. The id at the end keeps two sessions
// with the same time and name apart.
std::string removal_label(const Session& s) {
  const std::string name = s.name.empty() ? "(no name)" : tovan::session::truncate_with_ellipsis(shown(s.name), 60);
  return format_utc_time(activity_time(s)) + " - " + name + " (" + s.id + ")";
}

// Offers the sessions sorted by label, which begins with the time, so the oldest come first. An
// empty store and a failed prompt both return an error, while an empty selection is passed back as
// an empty list.
async::Task<Result<std::vector<Session>>> choose_sessions_to_remove(const SessionManager& manager,
                                                                   output::TerminalPrompts& prompts) {
  auto sessions = co_await manager.list_sessions();
  if (!sessions) co_return std::unexpected(to_error(sessions.error()));
  if (sessions->empty()) co_return fail("No sessions found.");
  std::map<std::string, Session> by_label;
  for (auto& s : *sessions) by_label.emplace(removal_label(s), s);
  std::vector<output::ChoiceEntry> entries;
  // Filled in step with `entries`, so a picked index finds its session. The pointers stay valid
  // because a std::map does not move its elements and nothing is inserted after this.
  std::vector<const Session*> order;
  for (const auto& [label, s] : by_label) {
    entries.push_back({label, label, ""});
    order.push_back(&s);
  }
  auto picked =
      prompts.multi_select("Select sessions to delete (use spacebar, Enter to confirm, Ctrl+C to cancel):", entries);
  if (!picked) co_return fail(picked.error().message);
  std::vector<Session> chosen;
  for (auto i : *picked) chosen.push_back(*order[i]);
  co_return chosen;
}

}  // namespace

// Turns a time ending in "T09:30:00Z" into one ending in " 09:30:00 UTC".
std::string format_utc_time(SystemTime time) {
  std::string text = format_rfc3339(time, FractionDigits::shortest, UtcOffset::z);
  if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + " UTC";
}

// The time of the last message, or the update time for a session without one. The listing, its
// sort order and the removal labels all use this, so they agree.
SystemTime activity_time(const Session& session) {
  if (session.last_message_at) return SystemTime(*session.last_message_at);
  return session.updated_at;
}

async::Task<Result<void>> list_command(const SessionManager& manager, cli_definition::SessionCommand::List options) {
  tovan::session::Result<std::vector<Session>> listed;
  // The store may apply the limit only when the newest sessions of all folders are wanted. With a
  // folder filter or ascending order, limiting first could drop sessions that belong in the
  // result, so everything is loaded and cut further down.
  if (!options.working_dir && !options.ascending && options.limit) {
    tovan::session::SessionListFilter filter;
    filter.session_types = std::vector<SessionType>{SessionType::User, SessionType::Scheduled};
    // The filter's limit is signed, so a larger unsigned value is clamped instead of turning
    // negative.
    filter.limit = static_cast<std::int64_t>(std::min<std::uint64_t>(*options.limit, INT64_MAX));
    listed = co_await manager.list_sessions_filtered(std::move(filter));
  } else {
    listed = co_await manager.list_sessions();
  }
  if (!listed) co_return std::unexpected(to_error(listed.error()));
  std::vector<Session> sessions = std::move(*listed);

  if (options.working_dir) {
    const std::string wanted = lowered_lossy(*options.working_dir);
    // A substring match on the lowered paths: "/Work" also keeps "/home/a/workshop".
    std::erase_if(sessions, [&](const Session& s) { return lowered_lossy(s.working_dir).find(wanted) == std::string::npos; });
  }
  // Sessions with equal times keep the order the store gave them. Descending order swaps the
  // operands; negating the comparison would break the strict ordering that the sort requires.
  std::stable_sort(sessions.begin(), sessions.end(), [&](const Session& a, const Session& b) {
    return options.ascending ? activity_time(a) < activity_time(b) : activity_time(b) < activity_time(a);
  });
  // Must follow the filter and the sort: with limit 2 and ascending order, the two oldest matching
  // sessions remain.
  if (options.limit && sessions.size() > *options.limit) sessions.resize(static_cast<std::size_t>(*options.limit));

  std::vector<std::string> lines;
  if (options.format == "json") {
    // The array is complete before anything is written, so a session that cannot be serialized
    // leaves no partial JSON on the output. No sessions give "[]".
    std::string text = "[";
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      auto one = tovan::session::session_to_json_text(sessions[i]);
      if (!one) co_return std::unexpected(to_error(one.error()));
      if (i > 0) text += ',';
      text += *one;
    }
    lines.push_back(text + "]");
  } else if (sessions.empty()) {
    lines.emplace_back("No sessions found");
  } else {
    lines.emplace_back("Available sessions:");
    for (const auto& s : sessions) {
      lines.push_back(shown(s.id) + " - " + shown(s.name) + " - " + format_utc_time(activity_time(s)) + " - " +
                      shown(s.working_dir));
    }
  }
  // A reader that stopped early (`| head`) has what it wanted; any other failure fails.
  for (const auto& line : lines) {
    auto written = try_write_stdout(line + '\n');
    if (!written && written.error() == EPIPE) co_return Result<void>{};
    if (!written) co_return std::unexpected(stdout_write_error(written.error()));
  }
  co_return Result<void>{};
}

// Looks for an id first, then a name, then a pattern, and asks the user when none is given. All
// four ways fill `targets`, and the list and the confirmation below apply to each of them.
async::Task<Result<void>> remove_command(const SessionManager& manager, output::TerminalPrompts& prompts,
                                         cli_definition::SessionCommand::Remove options) {
  std::vector<Session> targets;
  const auto& id = options.identifier;
  if (id && id->session_id) {
    auto found = co_await manager.get_session(*id->session_id, false);
    if (!found) co_return fail("Session ID '" + *id->session_id + "' not found.");
    targets.push_back(std::move(*found));
  } else if (id && id->name) {
    auto all = co_await manager.list_sessions_filtered({});
    if (!all) co_return std::unexpected(to_error(all.error()));
    // Names need not be unique: the first match in the store's order is taken and the others stay.
    auto it = std::find_if(all->begin(), all->end(), [&](const Session& s) { return s.name == *id->name; });
    if (it == all->end()) co_return fail("Session with name '" + *id->name + "' not found.");
    targets.push_back(std::move(*it));
  } else if (options.regex) {
    std::regex pattern;
    try {
      // A malformed pattern throws, and the exception is turned into an ordinary error before any
      // session is listed.
      pattern = std::regex(*options.regex, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      co_return std::unexpected(Error::with_causes("Invalid regex pattern '" + *options.regex + "'", {e.what()}));
    }
    auto listed = co_await manager.list_sessions();
    if (!listed) co_return std::unexpected(to_error(listed.error()));
    for (auto& s : *listed) {
      // Searches within the id, not the name, and a partial match is enough: "12" matches any id
      // that contains it. Anchors are needed to match a whole id.
      if (std::regex_search(s.id, pattern)) targets.push_back(std::move(s));
    }
    if (targets.empty()) {
      co_return print("Regex string '" + *options.regex + "' does not match any sessions");
    }
  } else {
    TOVAN_CO_TRY(auto chosen, co_await choose_sessions_to_remove(manager, prompts));
    targets = std::move(chosen);
  }

  // Reached with no targets when the user confirmed an empty selection; there is nothing to ask
  // about.
  if (targets.empty()) co_return Result<void>{};
  if (auto w = print("The following sessions will be removed:"); !w) co_return w;
  for (const auto& s : targets) {
    if (auto w = print("- " + shown(s.id) + " " + shown(s.name)); !w) co_return w;
  }
  // The default answer is no, and declining ends in success without deleting anything.
  auto sure = prompts.confirm("Are you sure you want to delete these sessions?", false);
  if (!sure) co_return fail(sure.error().message);
  if (!*sure) {
    co_return print("Skipping deletion of the sessions.");
  }
  // Sessions are deleted one at a time and the first failure stops the loop. Those already deleted
  // stay deleted, and a failed write of the message stops it as well.
  for (const auto& s : targets) {
    auto removed = co_await manager.delete_session(s.id);
    if (!removed) co_return std::unexpected(to_error(removed.error()));
    if (auto w = print("Session `" + shown(s.id) + "` removed."); !w) co_return w;
  }
  co_return Result<void>{};
}

}  // namespace commands::session
}  // namespace tovan::cli
