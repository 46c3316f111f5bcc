// The delegate tool: the call checked against the parent session, the delegate's recipe
// and task configuration built, a subagent session linked to the parent, and the
// subagent run inside the call or as a background task.

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/agent_config.hpp>
#include <tovan/agent/platform_agent_link.hpp>
#include <tovan/config/config.hpp>
#include <tovan/plugins/folder_commands.hpp>
#include <tovan/recipe/folder_recipes.hpp>
#include <tovan/recipe/located_recipe.hpp>
#include <tovan/recipe/recipe_run.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_update.hpp>
#include <tovan/session/text_utils.hpp>
#include <tovan/summon/delegate_call.hpp>
#include <tovan/summon/local_recipe_file.hpp>
#include <tovan/summon/subagent_runner.hpp>
#include <tovan/summon/summon_client.hpp>

#include "tovan/base/try.hpp"

namespace tovan::summon {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kDefaultMaxBackground = 5;
constexpr std::string_view kAgentPrompt = "Proceed with your expertise to produce a useful result.";

// Recipe parameters are plain text, so a JSON string is passed on without its quotes and anything
// else in its JSON form: "blue" gives blue, 3 gives 3 and [1,2] gives [1,2].
std::string parameter_value_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Loads a recipe file and builds it with the given values. The two prefixes let the error say
// which stage failed, reading the file or building the recipe from it; a recipe that is held back
// is reported under the loading prefix.
std::expected<recipe::Recipe, std::string> render(const std::string& reference, recipe::ParameterValues values,
                                                  std::string_view load_failure, std::string_view build_failure) {
  auto file = load_local_recipe_file(reference);
  if (!file) return std::unexpected(fmt::format("{}{}", load_failure, file.error().message()));
  auto recipe = recipe::load_recipe_file(file->content, file->directory, std::move(values));
  if (!recipe) return std::unexpected(fmt::format("{}{}", build_failure, recipe.error().text()));
  // A recipe the working folder brought starts its commands only in a trusted folder.
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec && recipe::is_folder_recipe(file->path, cwd) && !recipe::recipe_commands(*recipe, file->path, cwd).empty()) {
    if (auto why = plugins::folder_commands::hold_back_recipe(file->path, cwd, config::Config::global())) {
      return std::unexpected(fmt::format("{}{}", load_failure, *why));
    }
  }
  return std::move(*recipe);
}

// Turns an agent source into a recipe, with the source's content as the instructions. The default
// prompt is left out when the call has its own instructions, because build_delegate_recipe puts
// those in the prompt afterwards and would otherwise append them to the default.
std::expected<recipe::Recipe, std::string> recipe_from_agent(const Source& source, const DelegateCall& call) {
  if (source.path.empty()) return std::unexpected(std::string("Agent source has no path"));
  recipe::Recipe r;
  r.title = fmt::format("Agent: {}", source.name);
  r.description = source.description;
  r.instructions = source.content;
  if (auto m = source.properties.find("model"); m != source.properties.end() && m->is_string()) {
    recipe::Settings settings;
    settings.tovan_provider = call.provider;
    settings.tovan_model = m->get<std::string>();
    settings.temperature = call.temperature;
    r.settings = std::move(settings);
  }
  if (!call.instructions) r.prompt = std::string(kAgentPrompt);
  return r;
}

// Each tool-call notification goes into the sink.
std::function<bool(mcp::Notification)> into(std::shared_ptr<NotificationSink> sink) {
  // The callback shares ownership of the sink, so a run can go on delivering after the background
  // record that also holds the sink has been moved or erased.
  return [sink = std::move(sink)](mcp::Notification n) { return sink->deliver(std::move(n)); };
}

// A failed run is also reported as an ordinary tool result, with is_error set, so the caller still
// gets the subagent's session id in the metadata.
mcp::CallToolResult delegate_result(std::string text, bool is_error, const std::string& session_id) {
  mcp::CallToolResult r;
  r.content.push_back({{"type", "text"}, {"text", std::move(text)}});
  r.is_error = is_error;
  r.meta = Json{{"subagent_session_id", session_id}};
  return r;
}

// Marks a background task's end, however its body ends.
struct FinishedGuard {
  async::CancellationSource finished;
  ~FinishedGuard() { finished.cancel(); }
};

// The guard lives in the coroutine's frame, so a normal return, an exception or the destruction of
// the frame while it waits for the subagent each signal the end. load_background_task waits for
// that signal and would otherwise sit out its whole time limit. The parameters are taken by value
// because the task outlives the call that spawned it.
async::Task<TaskOutcome> run_background_task(SubagentRun run, async::CancellationSource finished) {
  FinishedGuard guard{std::move(finished)};
  auto outcome = co_await execute_subagent_task(std::move(run));
  co_return outcome;
}

}  // namespace

namespace {

// Builds the recipe a delegated task runs (ad-hoc, a recipe, a sub-recipe or an agent),
// with the call's instructions and context mixed in.
async::Task<std::expected<recipe::Recipe, std::string>> build_delegate_recipe(
    std::function<async::Task<std::vector<Source>>()> sources,
    std::shared_ptr<session::SessionManager> sessions, const DelegateCall& call, std::string parent_id) {
  using Out = std::expected<recipe::Recipe, std::string>;
  // A call must bring a source or instructions, as there is nothing to run without either. The
  // call is held by reference, so the caller must keep it alive until this coroutine ends;
  // handle_delegate does so by awaiting it in its own frame.
  if (!call.source && !call.instructions) co_return Out(std::unexpected("Instructions required for ad-hoc task"));
  recipe::Recipe built;
  if (!call.source) {
    built.title = "Delegated Task";
    built.description = "Ad-hoc delegated task";
    built.prompt = call.instructions;
  } else {
    auto listed = co_await sources();
    const Source* found = nullptr;
    for (const auto& s : listed) {
      if (s.name == *call.source) {
        found = &s;
        break;
      }
    }
    if (found == nullptr) co_return Out(std::unexpected(fmt::format("Source '{}' not found", *call.source)));
    recipe::ParameterValues values;
    if (call.parameters) {
      for (const auto& [k, v] : *call.parameters) values.emplace_back(k, parameter_value_text(v));
    }
    if (found->type == SourceType::recipe || found->type == SourceType::subrecipe) {
      auto parent = co_await sessions->get_session(parent_id, false);
      if (!parent) co_return Out(std::unexpected(fmt::format("Failed to get session: {}", parent.error().message)));
      const recipe::SubRecipe* listed_sub = nullptr;
      // This copy of the parent's sub-recipes has to last for the whole block because listed_sub
      // points into it. If no entry has the source's name, listed_sub stays null and the source's
      // own path is rendered without preset values.
      const std::vector<recipe::SubRecipe> subs = stored_sub_recipes(parent->recipe);
      if (found->type == SourceType::subrecipe) {
        for (const auto& sub : subs) {
          if (sub.name == found->name) {
            listed_sub = &sub;
            break;
          }
        }
      }
      std::expected<recipe::Recipe, std::string> r;
      if (listed_sub != nullptr) {
        recipe::ParameterValues merged;
        std::map<std::string, std::string> by_name;
        // Preset values from the parent's recipe go in first and the call's values overwrite them:
        // presets a=1 and b=2 with b=3 from the call give a=1 and b=3. The map also leaves one
        // value per key, in key order.
        if (listed_sub->values) by_name.insert(listed_sub->values->begin(), listed_sub->values->end());
        for (auto& [k, v] : values) by_name[k] = v;
        for (auto& [k, v] : by_name) merged.emplace_back(k, v);
        r = render(listed_sub->path, std::move(merged), fmt::format("Failed to load subrecipe '{}': ", found->name),
                   "Failed to build subrecipe: ");
      } else {
        r = render(found->path, std::move(values), fmt::format("Failed to load recipe '{}': ", found->name),
                   "Failed to build recipe: ");
      }
      if (!r) co_return Out(std::unexpected(std::move(r.error())));
      built = std::move(*r);
    } else if (found->type == SourceType::agent) {
      auto r = recipe_from_agent(*found, call);
      if (!r) co_return Out(std::unexpected(std::move(r.error())));
      built = std::move(*r);
    } else {
      co_return Out(std::unexpected(fmt::format("Source '{}' has kind '{}' which cannot be delegated from summon",
                                                *call.source, skills::display_text(found->type))));
    }
    if (call.instructions) {
      built.prompt = built.prompt ? fmt::format("{}\n\n{}", *built.prompt, *call.instructions) : *call.instructions;
    }
  }
  if (call.context) {
    const std::string old = built.instructions.value_or("");
    std::string instructions = fmt::format("# Reference Context\n\n{}", *call.context);
    if (!old.empty()) instructions += fmt::format("\n\n# Task Instructions\n\n{}", old);
    built.instructions = std::move(instructions);
  }
  co_return Out(std::move(built));
}

}  // namespace

// No session is created until the call, the parent session, the recipe and the task config have
// all been accepted. From then on the new session's id names the run, and for an async call it is
// also the key under which load finds the task. Refusals before the run come back as unexpected,
// the outcome of the run as a tool result.
async::Task<SummonClient::Handled> SummonClient::handle_delegate(
    std::string session_id, std::optional<Json> arguments, async::CancellationToken cancel,
    std::shared_ptr<mcp_client::NotificationSender> notifier) {
  // Finished tasks are collected first, so that they do not count against the background limit
  // below.
  co_await cleanup_completed_tasks();
  auto call = DelegateCall::decode(arguments);
  if (!call) co_return std::unexpected(fmt::format("Invalid parameters: {}", call.error().message()));
  if (auto invalid = call->validate()) co_return std::unexpected(std::move(*invalid));
  auto sessions = context_.session_manager;
  auto parent = co_await sessions->get_session(session_id, false);
  if (!parent) co_return std::unexpected(fmt::format("Failed to get session: {}", parent.error().message));
  // Keeps delegation one level deep: sessions created here have the SubAgent type, so a delegate
  // call made from inside one ends at this check.
  if (parent->session_type == session_record::SessionType::SubAgent) {
    co_return std::unexpected(std::string("Delegated tasks cannot spawn further delegations"));
  }

  if (call->async) {
    std::size_t running = 0;
    {
      auto guard = co_await background_mutex_.lock();
      running = background_tasks_.size();
    }
    // Without a usable setting the limit is 5, and the next async call is refused once 5 tasks are
    // in the list. A setting of 0 refuses async calls altogether.
    const auto limit =
        config::Config::global().get_param<std::uint64_t>("TOVAN_MAX_BACKGROUND_TASKS").value_or(kDefaultMaxBackground);
    if (running >= limit) {
      co_return std::unexpected(fmt::format(
          "Maximum {} background tasks already running. Wait for completion or use sync mode.", limit));
    }
    parent = co_await sessions->get_session(session_id, false);
    if (!parent) co_return std::unexpected(fmt::format("Failed to get session: {}", parent.error().message));
  }

  const fs::path working_dir = parent->working_dir;
  auto self = shared_from_this();
  // The closure holds a shared pointer to this client, which keeps the client alive while the
  // recipe builder waits for the list. The builder calls it only when the call names a source, so
  // an ad-hoc task needs no lookup.
  std::function<async::Task<std::vector<Source>>()> sources = [self, session_id, working_dir]() {
    return self->get_sources(session_id, working_dir);
  };
  auto recipe_building = build_delegate_recipe(std::move(sources), sessions, *call, session_id);
  TOVAN_CO_TRY(auto recipe, co_await std::move(recipe_building));

  auto link = agent::platform_agent_link(context_.extra);
  std::weak_ptr<agent::Agent> owner = link ? link->agent : std::weak_ptr<agent::Agent>();
  auto building = build_task_config(SummonContext(owner), call->task_params(), recipe.settings, *parent);
  auto task = co_await std::move(building);
  if (!task) co_return std::unexpected(fmt::format("Failed to build task config: {}", task.error().message()));

  agent::AgentConfig agent_config;
  agent_config.sessions = sessions;
  agent_config.permissions = link ? link->permissions : nullptr;
  agent_config.mode = provider::TovanMode::Auto;
  agent_config.session_naming_disabled = true;
  agent_config.scheduler = context_.scheduler;

  std::string name = "Delegated task";
  std::string description;
  if (call->async) {
    description = session::truncate_with_ellipsis(call->task_description(), 60);
    name = description;
  }
  auto created = co_await sessions->create_session(task->working_dir, name, session_record::SessionType::SubAgent,
                                                   provider::TovanMode::Auto);
  if (!created) {
    co_return std::unexpected(fmt::format("Failed to create subagent session: {}", created.error().message));
  }
  const std::string sub_id = created->id;
  if (!task->parent_session_id.empty()) {
    auto link_update = sessions->update_session(sub_id).parent_session_id(task->parent_session_id);
    auto linked = co_await std::move(link_update).apply();
    if (!linked) {
      co_return std::unexpected(
          fmt::format("Failed to link subagent to parent session: {}", linked.error().message));
    }
  }

  SubagentRun run;
  run.task = std::move(*task);
  run.recipe = std::move(recipe);
  run.session_id = sub_id;
  run.agent_config = std::move(agent_config);

  if (!call->async) {
    // A synchronous run takes the caller's own cancel token and notifier, and this call returns
    // only when the subagent has ended.
    auto sink = std::make_shared<NotificationSink>(std::move(notifier));
    run.cancel = std::move(cancel);
    run.notifier = into(sink);
    auto outcome = co_await execute_subagent_task(std::move(run));
    if (!outcome) co_return delegate_result(fmt::format("Delegation failed: {}", outcome.error().message()), true, sub_id);
    co_return delegate_result(std::move(*outcome), false, sub_id);
  }

  // From here the task outlives the call, so it gets its own cancel source and a sink without a
  // receiver; load_background_task attaches one when the task is asked for.
  BackgroundTask record;
  record.id = sub_id;
  record.description = description;
  record.started_at = std::chrono::steady_clock::now();
  record.turns = std::make_shared<std::atomic<std::uint32_t>>(0);
  record.last_activity_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  record.notifications = std::make_shared<NotificationSink>();
  run.cancel = record.cancel.token();
  run.notifier = into(record.notifications);
  run.activity = std::make_shared<ActivityCallback>([last = record.last_activity_ms](const conversation::Message&) {
    // The time must be system-clock milliseconds, since load subtracts it from wall_ms, which
    // reads the same clock. The initial 0 stands for no activity yet, and a time before the epoch
    // is stored as 0 too.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    last->store(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
  });
  auto ex = co_await boost::asio::this_coro::executor;
  // The body gets a copy of the finished source while the record keeps its own. A waiting load
  // takes its token from the record, so both have to stand for the same signal.
  auto body = run_background_task(std::move(run), record.finished);
  // The handle goes into the record before the record goes into the map, so a load that finds the
  // task can join, poll or abort it.
  record.handle = async::spawn_joinable(ex, std::move(body), "summon background task");
  {
    auto guard = co_await background_mutex_.lock();
    background_tasks_[sub_id] = std::move(record);
  }
  co_return delegate_result(
      fmt::format("Task {} started in background: \"{}\"\nContinue with other work. When you need the result, use "
                  "load(source: \"{}\").",
                  sub_id, description, sub_id),
      false, sub_id);
}

}  // namespace tovan::summon
