/*
 * Offers the load and delegate tools, lists the sources they can name and keeps track of
 * background tasks. call_tool routes a call to its handler and turns a handler's error into a tool
 * result. A background task whose handle has finished is moved from background_tasks_ to
 * completed_tasks_ by the cleanup that list_tools and get_moim run first, and it expires there
 * after a set time. Where both maps are needed, the cleanup and get_moim lock completed_mutex_
 * before background_mutex_. Sources come from a folder scan, cached under source_mutex_, merged
 * with the sub-recipes stored in the session's recipe.
 */
#include "tovan/summon/summon_client.hpp"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tovan/config/config.hpp>
#include <tovan/log/log.hpp>
#include <tovan/recipe/recipe_decode.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/text_utils.hpp>
#include <tovan/sources/source_discovery.hpp>
#include <tovan/summon/local_recipe_file.hpp>
#include <tovan/summon/log_target.hpp>
#include <tovan/summon/subagent_runner.hpp>

namespace tovan::summon {
namespace {

// A source added or changed on disk can stay unseen by get_sources for this long.
constexpr auto kSourceCacheAge = std::chrono::seconds(60);
// In seconds; applies when TOVAN_COMPLETED_TASK_TTL_SECS gives no value.
constexpr std::uint64_t kDefaultCompletedTtl = 600;

constexpr std::string_view kLoadDescription =
    "Load knowledge into your current context or discover available sources.\n\n"
    "Call with no arguments to list all available sources (subrecipes, recipes, agents).\n"
    "Call with a source name to load its content into your context.\n"
    "For background tasks: load(source: \"task_id\") waits for the task and returns the result.\n"
    "To cancel a running task: load(source: \"task_id\", cancel: true) stops and returns output.\n"
    "To check progress: load(source: \"task_id\", peek: true) returns status without blocking.\n\n"
    "Examples:\n"
    "- load() \u2192 Lists available sources\n"
    "- load(source: \"deploy\") \u2192 Loads the deploy recipe\n"
    "- load(source: \"20260219_1\") \u2192 Waits for background task, then returns result\n"
    "- load(source: \"20260219_1\", peek: true) \u2192 Check task progress without waiting";

constexpr std::string_view kDelegateDescription =
    "Delegate a task to a subagent that runs independently with its own context.\n\n"
    "Modes:\n"
    "1. Ad-hoc: Provide `instructions` for a custom task\n"
    "2. Source-based: Provide `source` name to run a subrecipe, recipe, or agent\n"
    "3. Combined: Pair a source with a task (e.g., source: \"deploy\", instructions: \"deploy to staging\")\n\n"
    "Effective Delegation:\n"
    "- Delegates know only instructions + source content\n"
    "- Delegates cannot coordinate. Same-file work = conflicts.\n"
    "- Parallel: async: true, then load(taskId) to wait and get results. Single: sync.\n\n"
    "Research (read-only): parallelize freely - delegates explore and report back.\n"
    "Work (writes): partition files strictly - no two delegates touch the same file.\n\n"
    "Decompose \u2192 async delegates \u2192 load(taskId) for each \u2192 synthesize.";

Json property(std::string_view type, std::string_view description) {
  Json p = Json::object();
  p["type"] = type;
  p["description"] = description;
  return p;
}

// Adds one more schema keyword to a property: key "minimum" with extra 1 gives type, minimum 1 and
// description.
Json property_with(std::string_view type, std::string_view key, Json extra, std::string_view description) {
  Json p = Json::object();
  p["type"] = type;
  p[std::string(key)] = std::move(extra);
  p["description"] = description;
  return p;
}

// The schema lists no required properties, so rules such as "instructions or source" stand in the
// descriptions and have to be enforced when the call is handled.
mcp::Tool make_tool(std::string name, std::string_view description, Json properties) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  return mcp::Tool::described(std::move(name), std::string(description), std::move(schema));
}

mcp::Tool load_tool() {
  Json p = Json::object();
  p["source"] = property("string", "Name of the source to load. If omitted, lists all available sources.");
  p["cancel"] = property_with("boolean", "default", false, "For running background tasks: cancel and return output.");
  p["peek"] = property_with("boolean", "default", false,
                            "For running background tasks: check progress without blocking. Returns durable "
                            "assistant-turn count, idle time, and recent tool activity.");
  return make_tool("load", kLoadDescription, std::move(p));
}

mcp::Tool delegate_tool() {
  Json p = Json::object();
  p["instructions"] = property("string", "Task instructions. Required for ad-hoc tasks.");
  p["source"] = property("string", "Name of a recipe or agent to run.");
  p["parameters"] = property_with("object", "additionalProperties", true,
                                  "Parameters for the source (only valid with source).");
  p["extensions"] = property_with("array", "items", Json{{"type", "string"}},
                                  "Extensions to enable. Omit to inherit all, empty array for none.");
  p["provider"] = property("string", "Override LLM provider.");
  p["model"] = property("string", "Override model.");
  p["temperature"] = property("number", "Override temperature.");
  // The minimum of 1 matches DelegateCall::validate, which refuses 0.
  p["max_turns"] = property_with(
      "integer", "minimum", 1,
      "Maximum turns for this delegate. Overrides recipe settings.max_turns and TOVAN_SUBAGENT_MAX_TURNS.");
  p["context"] = property("string",
                          "Reference context to inject into the delegate's system prompt. Use for background "
                          "information, file contents, or constraints the delegate needs but that aren't part of "
                          "the task instructions.");
  p["working_dir"] = property("string",
                              "Working directory for the delegate. Must be within the parent session's working "
                              "directory. Defaults to the parent's working directory.");
  p["async"] = property_with("boolean", "default", false, "Run in background (default: false).");
  return make_tool("delegate", kDelegateDescription, std::move(p));
}

mcp::CallToolResult error_result(std::string text) {
  mcp::CallToolResult r;
  r.content.push_back({{"type", "text"}, {"text", "Error: " + std::move(text)}});
  r.is_error = true;
  return r;
}

// Wall-clock time, because get_moim compares it with the stored last_activity_ms. A clock set
// before the epoch gives 0, where a plain cast would wrap to a huge number.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Cuts off the fraction, so 59.9 seconds give 59, and turns a negative duration into 0 before the
// unsigned cast.
template <class D>
std::uint64_t whole_seconds(D d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The decoded recipe behind a sub-recipe, or nothing when it cannot be found or read.
std::optional<recipe::Recipe> read_sub_recipe(const std::string& reference) {
  auto file = load_local_recipe_file(reference);
  if (!file) return std::nullopt;
  auto decoded = recipe::recipe_from_content(file->content);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::string_view kind_label(SourceType kind) {
  switch (kind) {
    case SourceType::recipe:
      return "Recipes";
    case SourceType::subrecipe:
      return "Subrecipes";
    case SourceType::agent:
      return "Agents";
    default:
      return "Sources";
  }
}

}  // namespace

// ---- notification sink ----

NotificationSink::NotificationSink(std::shared_ptr<mcp_client::NotificationSender> forward_to)
    : forward_to_(std::move(forward_to)) {}

// Without a receiver the notification is kept and counts as delivered. With one, false is returned
// only when the channel is closed; after another send error, such as a full channel, the result is
// still true and the notification is not kept for a second try.
bool NotificationSink::deliver(mcp::Notification notification) {
  std::lock_guard lock(mutex_);
  if (!forward_to_) {
    kept_.push_back(std::move(notification));
    return true;
  }
  auto sent = forward_to_->try_send(std::move(notification));
  return sent || sent.error() != async::ChannelError::closed;
}

// Hands over what was kept, oldest first, before the new receiver is set. The lock is held
// throughout, so a notification delivered meanwhile cannot overtake the kept ones. If a receiver
// is already set it is simply replaced, as nothing is kept while one is attached. The new receiver
// must not be null when there are kept notifications to send.
void NotificationSink::attach(std::shared_ptr<mcp_client::NotificationSender> to) {
  std::lock_guard lock(mutex_);
  if (!forward_to_) {
    for (auto& n : kept_) (void)to->try_send(std::move(n));
    kept_.clear();
  }
  forward_to_ = std::move(to);
}

// Later notifications are kept again until the next attach.
void NotificationSink::detach() {
  std::lock_guard lock(mutex_);
  forward_to_.reset();
}

std::size_t NotificationSink::buffered() const {
  std::lock_guard lock(mutex_);
  return forward_to_ ? 0 : kept_.size();
}

// ---- small texts ----

std::string format_age(std::uint64_t seconds) {
  // Rounds down to coarse steps, tens of seconds below a minute and whole minutes from there: 47
  // gives "40s", 7 gives "0s" and 125 gives "2m".
  if (seconds < 60) return fmt::format("{}s", seconds / 10 * 10);
  return fmt::format("{}m", seconds / 60);
}

// Tells a task id from a source name by its shape: eight digits, then the only underscore.
// "20260219_1" passes, while "deploy_1" fails because its underscore is at index 6. The part after
// the underscore is not checked further.
bool is_task_id(std::string_view text) {
  const auto cut = text.find('_');
  if (cut != 8 || text.find('_', cut + 1) != std::string_view::npos) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// ---- the extension ----

SummonClient::SummonClient(extension_manager::PlatformExtensionContext context)
    : BuiltinExtension("summon", "Summon", std::nullopt), context_(std::move(context)) {}

// A destructor cannot co_await the mutex, hence the single try. Cancelling only signals the tasks;
// their ends are not awaited here.
SummonClient::~SummonClient() {
  // Running tasks are asked to stop; a load holding the map keeps them going.
  if (auto guard = background_mutex_.try_lock()) {
    for (auto& [id, task] : background_tasks_) task.cancel.cancel();
  }
}

async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> SummonClient::list_tools(std::string session_id,
                                                                                      std::optional<std::string>,
                                                                                      async::CancellationToken) {
  // Moves finished tasks over first, so listing the tools also keeps the registry up to date.
  co_await cleanup_completed_tasks();
  bool sub_agent = false;
  if (context_.session_manager) {
    auto session = co_await context_.session_manager->get_session_record(session_id);
    // A subagent's session is offered load alone, so delegation is not offered a level further
    // down. Without a session manager or a readable record the session counts as an ordinary one.
    sub_agent = session && session->session_type == session_record::SessionType::SubAgent;
  }
  mcp::ListToolsResult page;
  page.tools.push_back(load_tool());
  if (!sub_agent) page.tools.push_back(delegate_tool());
  co_return page;
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> SummonClient::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken cancel) {
  // Starts out as the error for an unknown name; a name that matches neither branch falls through
  // with it unchanged.
  Handled handled = std::unexpected(fmt::format("Unknown tool: {}", name));
  std::string session_id = ctx.session_id;
  auto notifier = ctx.notifications;
  if (name == "load") {
    auto loading = handle_load(std::move(session_id), std::move(arguments), std::move(notifier));
    handled = co_await std::move(loading);
  } else if (name == "delegate") {
    auto delegating = handle_delegate(std::move(session_id), std::move(arguments), std::move(cancel), std::move(notifier));
    handled = co_await std::move(delegating);
  }
  // A handler's error becomes an ordinary result with is_error set, so the model gets to read the
  // text and the service call itself succeeds.
  if (!handled) co_return error_result(std::move(handled.error()));
  co_return std::move(*handled);
}

// Writes the prompt text that names the subagents of this session. Returns nothing when the
// context has no session or there is nothing to list, so the prompt gets no empty heading.
std::optional<std::string> SummonClient::get_instructions() const {
  if (!context_.session) return std::nullopt;
  const session_record::Session& session = *context_.session;
  std::vector<Source> listed;
  for (auto& s : sources::discover_sources(session.working_dir)) {
    if (s.type == SourceType::recipe || s.type == SourceType::subrecipe || s.type == SourceType::agent) {
      listed.push_back(std::move(s));
    }
  }
  if (auto subs = stored_sub_recipes(session.recipe); !subs.empty()) {
    std::set<std::string> names;
    for (const auto& s : listed) names.insert(s.name);
    for (const auto& sub : subs) {
      // The set already holds the discovered names, so a stored sub-recipe is left out if its name
      // was discovered or came earlier in the list.
      if (!names.insert(sub.name).second) continue;
      listed.push_back(make_source(SourceType::subrecipe, sub.name, sub.description.value_or(""), "", sub.path));
    }
  }
  if (listed.empty()) return std::nullopt;
  // The loop below prints a heading whenever the type differs from the previous entry's, so it
  // relies on this sort to put sources of one type side by side. Two recipes and an agent then
  // give two headings.
  sort_sources(listed);
  std::string text =
      "\n\nThe following named subagents are available in this session and can be invoked through the `delegate` "
      "tool (run as a subagent) or the `load` tool (read their instructions into your own context):\n";
  std::vector<std::string> names;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i == 0 || listed[i].type != listed[i - 1].type) text += fmt::format("\n{}:", kind_label(listed[i].type));
    text += fmt::format("\n\u2022 {} \u2014 {}", listed[i].name, session::truncate_with_ellipsis(listed[i].description, 160));
    names.push_back(listed[i].name);
  }
  text += fmt::format(
      "\n\nWhen to call a subagent (one of [{}]):\n\u2022 `@<name>` in the user's message \u2014 always call that "
      "subagent.\n\u2022 The user mentions a subagent by name without `@` \u2014 infer from context whether they want "
      "it invoked, and if so, call it.\n\u2022 The user's request strongly matches a subagent's description \u2014 "
      "call it.\n\nCalling a subagent normally means `delegate(source: \"<name>\", instructions: ...)`, which runs it "
      "as an isolated subagent and returns its result. Use `load(source: \"<name>\")` instead if you only want to read "
      "the subagent's instructions into your own context. For long-running work, pass `async: true` to `delegate` "
      "\u2014 it returns a task id immediately, and you collect the result later with `load(source: \"<task_id>\")`, "
      "which waits for completion.",
      fmt::join(names, ", "));
  return text;
}

async::Task<std::vector<Source>> SummonClient::get_sources(std::string session_id, std::filesystem::path working_dir) {
  std::vector<Source> discovered;
  {
    // Held during the scan as well, so calls that arrive together wait for one scan and then read
    // the cache instead of each scanning the folder.
    auto guard = co_await source_mutex_.lock();
    const auto now = std::chrono::steady_clock::now();
    // The cache holds one folder; a request for another one replaces it. An entry 59 seconds old
    // is reused and one of 60 is scanned anew. A cached_at later than now counts as fresh.
    if (source_cache_ && source_cache_->working_dir == working_dir &&
        (now < source_cache_->cached_at || now - source_cache_->cached_at < kSourceCacheAge)) {
      discovered = source_cache_->sources;
    } else {
      discovered = sources::discover_sources(working_dir);
      source_cache_ = SourceCache{working_dir, std::chrono::steady_clock::now(), discovered};
    }
  }
  std::vector<Source> out;
  std::set<std::string> names;
  if (context_.session_manager) {
    auto session = co_await context_.session_manager->get_session_record(session_id);
    if (session) {
      // Stored sub-recipes go in before the discovered sources, so they win when both have the
      // same name. This part is worked out on every call and is not cached, because it depends on
      // the session.
      for (const auto& sub : stored_sub_recipes(session->recipe)) {
        if (!names.insert(sub.name).second) continue;
        std::string description;
        // The description comes from the stored entry, then from the recipe file with its
        // parameters appended, and last from a text naming the path. The file is read only when
        // the entry has no description of its own.
        if (sub.description) {
          description = *sub.description;
        } else if (auto recipe = read_sub_recipe(sub.path)) {
          description = recipe->description;
          if (recipe->parameters && !recipe->parameters->empty()) {
            description += "\n" + describe_parameters(*recipe->parameters);
          }
        } else {
          description = fmt::format("Subrecipe from {}", sub.path);
        }
        out.push_back(make_source(SourceType::subrecipe, sub.name, std::move(description), "", sub.path));
      }
    }
  }
  for (auto& s : discovered) {
    // Moving is fine here, since discovered is this call's own copy and the cache keeps another.
    if (names.insert(s.name).second) out.push_back(std::move(s));
  }
  sort_sources(out);
  co_return out;
}

// ---- background registry ----

async::Task<std::uint32_t> SummonClient::refresh_turn_count(std::string id,
                                                            std::shared_ptr<std::atomic<std::uint32_t>> turns) {
  // The task's id is also the id of its session, whose stored conversation gives the count. The
  // counter is passed as a shared pointer because this runs without the background lock, and the
  // task's map entry may be gone by the time the session is read. If the read fails, the last
  // known count is returned.
  auto session = co_await context_.session_manager->get_session(id, true);
  if (!session) {
    log::warn(kLogTarget,
              fmt::format("Failed to refresh turn count for background task {}: {}", id, session.error().message));
    co_return turns->load();
  }
  const std::uint32_t count = session->conversation ? durable_turn_count(*session->conversation) : 0;
  turns->store(count);
  co_return count;
}

// Works in three steps: note the finished tasks under the lock, refresh their turn counts with no
// lock held, then take both locks and move the tasks over. Reading sessions between the locks
// keeps other calls from waiting on it.
async::Task<void> SummonClient::cleanup_completed_tasks() {
  std::vector<std::pair<std::string, std::shared_ptr<std::atomic<std::uint32_t>>>> finished;
  {
    auto guard = co_await background_mutex_.lock();
    for (const auto& [id, task] : background_tasks_) {
      if (task.handle.finished()) finished.emplace_back(id, task.turns);
    }
  }
  std::map<std::string, std::uint32_t> counts;
  for (auto& [id, turns] : finished) counts[id] = co_await refresh_turn_count(id, turns);

  // Keep this order, which get_moim shares; taking the two locks the other way round in one place
  // could deadlock.
  auto completed_guard = co_await completed_mutex_.lock();
  auto background_guard = co_await background_mutex_.lock();
  for (const auto& [id, turns] : finished) {
    auto node = background_tasks_.extract(id);
    // Another call may have taken the task while no lock was held; extract then returns an empty
    // node, and the task is skipped so that it is not joined twice.
    if (!node) continue;
    BackgroundTask task = std::move(node.mapped());
    CompletedTask done;
    done.id = id;
    done.description = task.description;
    done.turns = counts.contains(id) ? counts[id] : task.turns->load();
    const auto now = std::chrono::steady_clock::now();
    done.duration = now > task.started_at ? now - task.started_at : std::chrono::steady_clock::duration{};
    // The handle has already finished, so the join has little to wait for. Its outcome has two
    // layers: an outer error means the task broke off, an inner one is the failure the task itself
    // returned, and otherwise the value is its text.
    auto joining = task.handle.join();
    auto outcome = co_await std::move(joining);
    if (!outcome) {
      log::warn(kLogTarget, fmt::format("Background task {} panicked: {}", id, outcome.error().message));
      done.text = fmt::format("Task panicked: {}", outcome.error().message);
    } else if (!*outcome) {
      log::warn(kLogTarget, fmt::format("Background task {} failed: {}", id, outcome->error().message()));
      done.text = outcome->error().message();
    } else {
      log::info(kLogTarget, fmt::format("Background task {} completed successfully", id));
      done.succeeded = true;
      done.text = std::move(**outcome);
    }
    // The time to live counts from here, the moment the result is stored, so a task that finished
    // long before this cleanup is still kept for the full span.
    done.completed_at = std::chrono::steady_clock::now();
    done.notifications = std::move(task.notifications);
    completed_tasks_[id] = std::move(done);
  }
  // Read anew on each cleanup, so a changed setting also applies to results already stored. With
  // the default, an entry aged exactly 600 seconds stays and an older one is erased.
  const std::uint64_t ttl = config::Config::global()
                                .get_param<std::uint64_t>("TOVAN_COMPLETED_TASK_TTL_SECS")
                                .value_or(kDefaultCompletedTtl);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(completed_tasks_, [&](const auto& entry) {
    const auto age = now > entry.second.completed_at ? now - entry.second.completed_at
                                                     : std::chrono::steady_clock::duration{};
    return age > std::chrono::seconds(ttl);
  });
}

// Gives a status text with one line for each running or completed task, or nothing when there are
// none. The cleanup runs first, so tasks that have just finished already show up as completed.
async::Task<std::optional<std::string>> SummonClient::get_moim(std::string) {
  co_await cleanup_completed_tasks();
  // Copies ids and counters so that the sessions can be read without the lock.
  std::vector<std::pair<std::string, std::shared_ptr<std::atomic<std::uint32_t>>>> running;
  {
    auto guard = co_await background_mutex_.lock();
    for (const auto& [id, task] : background_tasks_) running.emplace_back(id, task.turns);
  }
  std::map<std::string, std::uint32_t> counts;
  for (auto& [id, turns] : running) counts[id] = co_await refresh_turn_count(id, turns);

  auto completed_guard = co_await completed_mutex_.lock();
  auto background_guard = co_await background_mutex_.lock();
  if (background_tasks_.empty() && completed_tasks_.empty()) co_return std::nullopt;
  const std::uint64_t wall = now_ms();
  std::vector<std::string> lines{"Background tasks:"};
  for (const auto& [id, task] : background_tasks_) {
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = now > task.started_at ? now - task.started_at : std::chrono::steady_clock::duration{};
    const std::uint64_t last = task.last_activity_ms->load();
    // A last activity of 0 means none has been recorded, and the time since the start stands in
    // for it. Otherwise, with last at 1000000 and wall at 1047000, the idle time is 47000 ms,
    // shown as "40s". A wall clock that was set back gives 0 instead of wrapping.
    const std::uint64_t idle_ms =
        last == 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())
                  : (wall > last ? wall - last : 0);
    // A task registered after the ids were copied has no entry in counts, so its own counter is
    // used.
    const std::uint32_t turns = counts.contains(id) ? counts[id] : task.turns->load();
    lines.push_back(fmt::format("\u2022 {}: \"{}\" - running {}, {} turns, idle {}", id, task.description,
                                format_age(whole_seconds(elapsed)), turns, format_age(idle_ms / 1000)));
  }
  for (const auto& [id, task] : completed_tasks_) {
    lines.push_back(fmt::format("\u2022 {}: \"{}\" - {} in {} ({} turns) - use load(\"{}\") to get result", id,
                                task.description, task.succeeded ? "completed" : "failed",
                                format_age(whole_seconds(task.duration)), task.turns, id));
  }
  // The hint on waiting and cancelling concerns running tasks only; each completed line carries
  // its own load call.
  if (!background_tasks_.empty()) {
    lines.push_back(
        "\u2192 Use load(source: \"<id>\") to wait for a task, or load(source: \"<id>\", cancel: true) to stop it");
  }
  co_return fmt::format("{}", fmt::join(lines, "\n"));
}

// ---- registration ----

extension_manager::PlatformClientFactory summon_client_factory() {
  return [](extension_manager::PlatformExtensionContext ctx)
             -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    // The client is not created without a session manager, which refresh_turn_count uses without
    // checking.
    if (!ctx.session_manager) return std::nullopt;
    return std::make_shared<SummonClient>(std::move(ctx));
  };
}


}  // namespace tovan::summon
