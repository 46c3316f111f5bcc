// The load tool: the listing of sources and finished background tasks, a source read
// into the caller's context, and waiting for, peeking at or cancelling a background task.

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tovan/async/first_of.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/recipe/recipe_decode.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/text_utils.hpp>
#include <tovan/summon/local_recipe_file.hpp>
#include <tovan/summon/summon_client.hpp>

namespace tovan::summon {
namespace {

namespace fs = std::filesystem;

// The timeout message in load_background_task spells this limit out as 5 min, so the two have to
// change together.
constexpr auto kWaitLimit = std::chrono::seconds(300);
constexpr auto kCancelGrace = std::chrono::seconds(5);

constexpr std::string_view kNoSources =
    "No sources available for load/delegate.\n\nSources are discovered from:\n\u2022 Current recipe's sub_recipes\n"
    "\u2022 .agents/recipes/, .agents/agents/ (project-level)\n\u2022 ~/.agents/agents/ (global)\n"
    "\u2022 TOVAN_RECIPE_PATH directories";

mcp::CallToolResult plain(std::string text) {
  mcp::CallToolResult r;
  r.content.push_back({{"type", "text"}, {"text", std::move(text)}});
  r.is_error = false;
  return r;
}

mcp::CallToolResult report(std::string text, const std::string& id, std::string_view status, std::uint32_t turns,
                           std::uint64_t seconds) {
  mcp::CallToolResult r = plain(std::move(text));
  Json meta = Json::object();
  meta["subagent_session_id"] = id;
  meta["task_status"] = status;
  meta["turns_taken"] = turns;
  meta["duration_secs"] = seconds;
  r.meta = std::move(meta);
  return r;
}

// Rounds towards zero, so 2999 ms gives 2, and turns a negative span into 0 instead of a huge
// unsigned number.
template <class D>
std::uint64_t whole_seconds(D d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t wall_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

mcp::CallToolResult result_report(const CompletedTask& task) {
  std::string status = "\u2713 Completed";
  std::string label = "completed";
  std::string output = task.text;
  if (!task.succeeded) {
    // A panic is told from an ordinary failure only by how the text starts, so whatever records
    // the task must keep this exact prefix. For the text "Task panicked: x" the label is panicked
    // and the output reads "Error: Task panicked: x".
    const bool panicked = task.text.starts_with("Task panicked:");
    status = panicked ? "\u2717 Panicked" : "\u2717 Failed";
    label = panicked ? "panicked" : "failed";
    output = "Error: " + task.text;
  }
  const std::uint64_t seconds = whole_seconds(task.duration);
  return report(fmt::format("# Background Task Result: {}\n\n**Task:** {}\n**Status:** {}\n**Duration:** {} ({} "
                            "turns)\n\n## Output\n\n{}",
                            task.id, task.description, status, format_age(seconds), task.turns, output),
                task.id, label, task.turns, seconds);
}

}  // namespace

// A finished task answers with its stored result, and a running one is peeked at, cancelled or
// waited for. Peek is tested before cancel, so with both set the task is left running. Cancel
// makes no difference to a finished task. Peeking keeps a stored result in the list, while a
// normal load removes it, so it can be fetched that way once.
async::Task<SummonClient::Handled> SummonClient::load_background_task(
    std::string id, std::shared_ptr<mcp_client::NotificationSender> notifier, bool cancel, bool peek) {
  auto completed_guard = co_await completed_mutex_.lock();
  if (auto it = completed_tasks_.find(id); it != completed_tasks_.end()) {
    if (peek) co_return result_report(it->second);
    if (notifier && it->second.notifications) it->second.notifications->attach(notifier);
    auto out = result_report(it->second);
    completed_tasks_.erase(it);
    co_return out;
  }
  // The completed list stays locked until the background one is: a task that finishes in
  // between is then in one of the two, never in neither.
  auto guard = co_await background_mutex_.lock();
  // The locks are taken in the order completed, then background. Code that holds both at once must
  // keep that order, or two calls could block each other for good.
  completed_guard.release();
  auto it = background_tasks_.find(id);
  if (it == background_tasks_.end()) co_return std::unexpected(fmt::format("Task '{}' not found.", id));
  // This reference must not be used once the lock is released, as another call may erase the
  // entry. Each branch below therefore copies or moves out what it needs first.
  BackgroundTask& task = it->second;
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = now > task.started_at ? now - task.started_at : std::chrono::steady_clock::duration{};

  if (peek) {
    auto turns_counter = task.turns;
    auto last_activity = task.last_activity_ms;
    auto sink = task.notifications;
    const std::string description = task.description;
    guard.release();
    const std::uint32_t turns = co_await refresh_turn_count(id, turns_counter);
    const std::uint64_t last = last_activity->load();
    const std::uint64_t wall = wall_ms();
    // Idle time runs from the last activity, or from the start of the task while there has been
    // none. With last at 10000 and wall at 12500 it is 2500 ms, passed on as 2 seconds; a system
    // clock that was set back gives 0.
    const std::uint64_t idle =
        last != 0 ? (wall > last ? wall - last : 0)
                  : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    const std::size_t buffered = sink->buffered();
    std::string text = fmt::format(
        "# Background Task Status: {}\n\n**Task:** {}\n**Status:** \u23f3 Running\n**Elapsed:** {}\n**Turns taken:** "
        "{}\n**Idle:** {}\n**Buffered tool calls:** {}",
        id, description, format_age(whole_seconds(elapsed)), turns, format_age(idle / 1000), buffered);
    if (buffered == 0 && last == 0) text += "\n\n_Task is initialising (no tool activity yet)._";
    co_return report(std::move(text), id, "running", turns, whole_seconds(elapsed));
  }

  if (cancel) {
    if (notifier) task.notifications->attach(notifier);
    // Moving the task out and erasing its entry under the lock makes this call its only owner, so
    // a second load or cancel no longer finds it.
    BackgroundTask taken = std::move(task);
    background_tasks_.erase(it);
    guard.release();
    taken.cancel.cancel();
    std::string output;
    auto join = taken.handle.join();
    auto grace = async::with_timeout(std::move(join), kCancelGrace);
    auto joined = co_await std::move(grace);
    // The result has three layers: the outer one fails on timeout, the middle one when the task
    // could not be joined, and the inner one holds the subagent's error or its text. They only
    // decide the output; the status reads Cancelled in each case, even if the task ended just
    // before the request reached it.
    if (!joined) {
      taken.handle.abort();
      output = "Task did not stop in time (aborted)";
    } else if (!*joined) {
      output = fmt::format("Task panicked: {}", joined->error().message);
    } else if (!**joined) {
      output = fmt::format("Error: {}", (*joined)->error().message());
    } else {
      output = std::move(***joined);
    }
    const auto end = std::chrono::steady_clock::now();
    const std::uint64_t seconds = whole_seconds(end > taken.started_at ? end - taken.started_at
                                                                       : std::chrono::steady_clock::duration{});
    const std::uint32_t turns = co_await refresh_turn_count(id, taken.turns);
    co_return report(fmt::format("# Background Task Result: {}\n\n**Task:** {}\n**Status:** \u2298 Cancelled\n"
                                 "**Duration:** {} ({} turns)\n\n## Output\n\n{}",
                                 id, taken.description, format_age(seconds), turns, output),
                     id, "cancelled", turns, seconds);
  }

  // The sink and the token are taken out so that the long wait happens without the lock, and other
  // calls can peek at, cancel or start tasks meanwhile.
  auto sink = task.notifications;
  auto finished = task.finished.token();
  guard.release();
  if (notifier) sink->attach(notifier);
  async::Task<void> end = finished.cancelled();
  auto limited = async::with_timeout(std::move(end), kWaitLimit);
  auto waited = co_await std::move(limited);
  if (!waited) {
    // The call that supplied the notifier is about to end, so the sink has to let go of it; the
    // task itself runs on.
    sink->detach();
    co_return std::unexpected(fmt::format(
        "Task '{}' is still running after waiting 5 min. Use load(source: \"{}\") to wait again, or load(source: "
        "\"{}\", cancel: true) to stop.",
        id, id, id));
  }
  // The token fires just before the body's outcome lands in its handle.
  while (true) {
    bool done = false;
    {
      auto check = co_await background_mutex_.lock();
      auto again = background_tasks_.find(id);
      // A missing entry also counts as done, since another call may have collected or cancelled
      // the task, and the loop would otherwise never end. The lock is dropped before each 1 ms
      // pause so that others can get in.
      done = again == background_tasks_.end() || again->second.handle.finished();
    }
    if (done) break;
    co_await async::sleep_for(std::chrono::milliseconds(1));
  }
  // The cleanup moves the finished task to the completed list, where the second pass finds it and
  // removes it. That pass gets no notifier because it was attached above. If another call took the
  // result in between, the answer is that the task was not found.
  co_await cleanup_completed_tasks();
  auto repeated = co_await load_background_task(id, nullptr, false, false);
  co_return repeated;
}

async::Task<SummonClient::Handled> SummonClient::handle_load(std::string session_id,
                                                             std::optional<Json> arguments,
                                                             std::shared_ptr<mcp_client::NotificationSender> notifier) {
  co_await cleanup_completed_tasks();
  std::optional<std::string> source;
  bool cancel = false;
  bool peek = false;
  // A field of the wrong type counts as absent: a cancel given as the string "true" leaves cancel
  // false, and a source that is not a string turns the call into a listing.
  if (arguments && arguments->is_object()) {
    if (auto s = arguments->find("source"); s != arguments->end() && s->is_string()) source = s->get<std::string>();
    if (auto c = arguments->find("cancel"); c != arguments->end() && c->is_boolean()) cancel = c->get<bool>();
    if (auto p = arguments->find("peek"); p != arguments->end() && p->is_boolean()) peek = p->get<bool>();
  }
  fs::path working_dir;
  std::optional<session_record::Session> session;
  // If the session cannot be read, the process's current folder stands in for its working folder,
  // and a subrecipe's missing content cannot be filled in further down.
  if (auto read = co_await context_.session_manager->get_session(session_id, false); read) {
    working_dir = read->working_dir;
    session = std::move(*read);
  } else {
    std::error_code ec;
    working_dir = fs::current_path(ec);
  }

  if (!source) {
    {
      auto guard = co_await source_mutex_.lock();
      // A listing drops the cached sources so that they are looked up afresh; a load by name
      // leaves the cache as it is.
      source_cache_.reset();
    }
    auto sources = co_await get_sources(session_id, working_dir);
    auto guard = co_await completed_mutex_.lock();
    if (sources.empty() && completed_tasks_.empty()) co_return plain(std::string(kNoSources));
    std::string text = "Available sources for load/delegate:\n";
    if (!completed_tasks_.empty()) {
      text += "\nCompleted Tasks (awaiting retrieval):\n";
      for (const auto& [id, task] : completed_tasks_) {
        text += fmt::format("\u2022 {} - \"{}\" ({})\n", id, task.description, task.succeeded ? "completed" : "failed");
      }
    }
    for (auto [kind, label] : {std::pair{SourceType::subrecipe, "Subrecipes"}, std::pair{SourceType::recipe, "Recipes"},
                               std::pair{SourceType::agent, "Agents"}}) {
      // One pass per kind gives the headings a fixed order, and a heading is written at its first
      // match, so a kind without sources shows none.
      bool header = false;
      for (const auto& s : sources) {
        if (s.type != kind) continue;
        if (!header) text += fmt::format("\n{}:\n", label);
        header = true;
        text += fmt::format("\u2022 {} - {}\n", s.name, session::truncate_with_ellipsis(s.description, 160));
      }
    }
    text += "\nUse load(source: \"name\") to load into context.\nUse delegate(source: \"name\") to run as subagent.";
    co_return plain(std::move(text));
  }

  if (is_task_id(*source)) {
    auto loaded = co_await load_background_task(*source, std::move(notifier), cancel, peek);
    co_return loaded;
  }

  auto sources = co_await get_sources(session_id, working_dir);
  auto found = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.name == *source; });
  if (found == sources.end()) {
    const std::vector<std::string> suggestions = suggest_sources(sources, *source);
    if (suggestions.empty()) {
      co_return std::unexpected(
          fmt::format("Source '{}' not found. Use load() to see available sources.", *source));
    }
    co_return std::unexpected(
        fmt::format("Source '{}' not found. Did you mean: {}?", *source, fmt::join(suggestions, ", ")));
  }
  Source chosen = *found;
  // A subrecipe without content is read from the file that the session's recipe names for it, and
  // its content becomes the instructions followed by the parameters. A file that cannot be loaded
  // leaves the content empty, while one that does not decode ends the call with an error.
  if (chosen.type == SourceType::subrecipe && chosen.content.empty() && session) {
    for (const auto& sub : stored_sub_recipes(session->recipe)) {
      if (sub.name != chosen.name) continue;
      if (auto file = load_local_recipe_file(sub.path)) {
        auto recipe = recipe::recipe_from_content(file->content);
        if (!recipe) co_return std::unexpected(fmt::format("Subrecipe '{}' is not a valid recipe", chosen.name));
        chosen.content = recipe->instructions.value_or("");
        if (recipe->parameters && !recipe->parameters->empty()) {
          chosen.content += "\n\n" + describe_parameters(*recipe->parameters);
        }
      }
      break;
    }
  }
  const std::string_view kind = skills::display_text(chosen.type);
  const std::string section =
      fmt::format("## {} ({})\n\n{}\n\n### Content\n\n{}", chosen.name, kind, chosen.description, chosen.content);
  co_return plain(fmt::format("# Loaded: {} ({})\n\n{}\n\n---\nThis knowledge is now available in your context.",
                              chosen.name, kind, section));
}

}  // namespace tovan::summon
