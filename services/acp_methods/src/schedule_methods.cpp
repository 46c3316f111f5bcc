#include "tovan/acp_methods/schedule_methods.hpp"

#include <chrono>
#include <filesystem>
#include <limits>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp/session_list.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/async/blocking_pool.hpp>
#include <tovan/base/text.hpp>
#include <tovan/base/time.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/os/atomic_file.hpp>
#include <tovan/recipe/recipe_checks.hpp>
#include <tovan/recipe/recipe_decode.hpp>
#include <tovan/recipe/recipe_validation.hpp>
#include <tovan/recipe/recipe_yaml.hpp>
#include <tovan/scheduler/scheduler.hpp>
#include <tovan/session_record/session.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::schedule_methods {

namespace {

namespace fs = std::filesystem;
using Answer = std::expected<Json, acp_protocol::Error>;
using scheduler::SchedulerError;
using Kind = SchedulerError::Kind;


constexpr char kScheduleId[] = "scheduleId";
constexpr char kJobId[] = "jobId";
constexpr char kDeleteScheduleRequest[] = "struct DeleteScheduleRequest";
constexpr char kPauseScheduleRequest[] = "struct PauseScheduleRequest";
constexpr char kUnpauseScheduleRequest[] = "struct UnpauseScheduleRequest";
constexpr char kRunScheduleNowRequest[] = "struct RunScheduleNowRequest";
constexpr char kKillRunningJobRequest[] = "struct KillRunningJobRequest";
constexpr char kInspectRunningJobRequest[] = "struct InspectRunningJobRequest";
using DeleteScheduleRequest = TextFieldRequest<kScheduleId, kDeleteScheduleRequest>;
using PauseScheduleRequest = TextFieldRequest<kScheduleId, kPauseScheduleRequest>;
using UnpauseScheduleRequest = TextFieldRequest<kScheduleId, kUnpauseScheduleRequest>;
using RunScheduleNowRequest = TextFieldRequest<kScheduleId, kRunScheduleNowRequest>;
using KillRunningJobRequest = TextFieldRequest<kJobId, kKillRunningJobRequest>;
using InspectRunningJobRequest = TextFieldRequest<kJobId, kInspectRunningJobRequest>;

struct ListSchedulesRequest {
  static json::Result<ListSchedulesRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ListSchedulesRequest", acp_protocol::kCustomRecord);
    return r.finish(ListSchedulesRequest{});
  }
};

struct ListScheduleSessionsRequest {
  std::string schedule_id;
  std::uint64_t limit = 0;
  static json::Result<ListScheduleSessionsRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ListScheduleSessionsRequest", acp_protocol::kCustomRecord);
    ListScheduleSessionsRequest out;
    out.schedule_id = r.required<std::string>("scheduleId");
    out.limit = r.required("limit", &read_usize);
    return r.finish(std::move(out));
  }
};

struct CreateScheduleRequest {
  std::string id;
  recipe::Recipe recipe;
  std::string cron;
  static json::Result<CreateScheduleRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct CreateScheduleRequest", acp_protocol::kCustomRecord);
    CreateScheduleRequest out;
    out.id = r.required<std::string>("id");
    out.recipe = r.required("recipe", [](const json::Node& n) {
      recipe::DecodeContext context;
      context.dto = true;
      return recipe::decode_recipe(n, context);
    });
    out.cron = r.required<std::string>("cron");
    return r.finish(std::move(out));
  }
};

struct UpdateScheduleRequest {
  std::string id;
  std::string cron;
  static json::Result<UpdateScheduleRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct UpdateScheduleRequest", acp_protocol::kCustomRecord);
    UpdateScheduleRequest out;
    out.id = r.required<std::string>("scheduleId");
    out.cron = r.required<std::string>("cron");
    return r.finish(std::move(out));
  }
};

acp_protocol::Error job_not_found(const std::string& id) { return acp_protocol::resource_not_found(Json{{"uri", id}}); }

// The last column of every conversion: a not-found job, else -32603 with the text.
acp_protocol::Error plain_error(const SchedulerError& e, std::string_view context = {}) {
  if (e.kind == Kind::JobNotFound) return job_not_found(e.detail);
  return acp_protocol::internal_error(Json(std::string(context) + e.text()));
}

// Pause and kill: a refusal of the operation is the caller's mistake.
acp_protocol::Error request_error(const SchedulerError& e) {
  if (e.kind == Kind::AnyhowError) return acp_protocol::invalid_params(Json(e.detail));
  return plain_error(e);
}

acp_protocol::Error update_error(const SchedulerError& e) {
  if (e.kind == Kind::CronParseError) return acp_protocol::invalid_params(Json("Invalid cron expression: " + e.detail));
  return request_error(e);
}

acp_protocol::Error create_error(const SchedulerError& e) {
  switch (e.kind) {
    case Kind::JobIdExists: return acp_protocol::invalid_params(Json("Job ID already exists: " + e.detail));
    case Kind::RecipeLoadError: return acp_protocol::invalid_params(Json("Recipe load error: " + e.detail));
    case Kind::CronParseError: return acp_protocol::invalid_params(Json("Invalid cron expression: " + e.detail));
    default: return acp_protocol::internal_error(Json("Error creating schedule: " + e.text()));
  }
}

Json entry_of(const scheduler::ScheduledJob& job) {
  Json out = Json::object();
  out["id"] = job.id;
  out["source"] = job.source;
  out["cron"] = job.cron;
  if (job.last_run) out["lastRun"] = format_rfc3339(*job.last_run);
  out["currentlyRunning"] = job.currently_running;
  out["paused"] = job.paused;
  if (job.current_session_id) out["currentSessionId"] = *job.current_session_id;
  if (job.process_start_time) out["jobStartTime"] = format_rfc3339(*job.process_start_time);
  return out;
}

bool valid_schedule_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

using Scheduler = std::shared_ptr<scheduler::SchedulerTrait>;

async::Task<Answer> list(Scheduler running) {
  Json jobs = Json::array();
  for (const auto& job : co_await running->list_scheduled_jobs()) jobs.push_back(entry_of(job));
  co_return Json{{"jobs", std::move(jobs)}};
}

async::Task<Answer> sessions(Scheduler running, ListScheduleSessionsRequest request) {
  auto found = co_await running->sessions(request.schedule_id, static_cast<std::size_t>(request.limit));
  if (!found) co_return std::unexpected(acp_protocol::internal_error(Json("Failed to fetch schedule sessions: " + found.error().text())));
  Json out = Json::array();
  for (const auto& [id, session] : *found) out.push_back(session_info_from_session(session));
  co_return Json{{"sessions", std::move(out)}};
}

async::Task<Answer> create(Scheduler running, CreateScheduleRequest request) {
  const std::string id(base::trim_whitespace(request.id));
  if (!valid_schedule_id(id)) {
    co_return std::unexpected(
        acp_protocol::invalid_params(Json("Schedule name must use only alphanumeric characters, hyphens, underscores, or spaces")));
  }
  if (recipe::has_hidden_characters(request.recipe)) {
    co_return std::unexpected(acp_protocol::invalid_params(Json(
        "This recipe contains hidden characters that could be malicious. Please remove them before trying to save.")));
  }
  auto yaml = recipe::format_recipe_yaml(request.recipe);
  if (!yaml) co_return std::unexpected(acp_protocol::invalid_params(Json(yaml.error().message())));
  if (auto checked = recipe::check_recipe_content(*yaml, ""); !checked) {
    co_return std::unexpected(acp_protocol::invalid_params(Json(checked.error().message())));
  }
  auto data = config::paths::Paths::dir(config::paths::DirType::Data);
  if (!data) {
    co_return std::unexpected(
        acp_protocol::internal_error(Json("Failed to get scheduled recipes directory: Storage error: " + data.error().message())));
  }
  const fs::path folder = scheduler::scheduled_recipes_dir(*data / "schedule.json");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    co_return std::unexpected(
        acp_protocol::internal_error(Json("Failed to get scheduled recipes directory: Storage error: " + ec.message())));
  }
  const fs::path path = folder / (id + ".yaml");
  scheduler::ScheduledJob job;
  job.id = id;
  job.source = base::to_valid_utf8(path.string());
  job.cron = request.cron;
  // A job of that id keeps its recipe file: the scheduler refuses the id below anyway.
  bool taken = false;
  for (const auto& existing : co_await running->list_scheduled_jobs()) taken = taken || existing.id == id;
  if (!taken) {
    if (auto written = os::write_file_atomic(path, *yaml); !written) {
      co_return std::unexpected(acp_protocol::internal_error(Json("Failed to save recipe file: " + written.error().display())));
    }
  }
  auto added = co_await running->add_scheduled_job(job, false);
  if (!added) co_return std::unexpected(create_error(added.error()));
  co_return Json{{"job", entry_of(job)}};
}

async::Task<Answer> update(Scheduler running, UpdateScheduleRequest request) {
  auto done = co_await running->update_schedule(request.id, request.cron);
  if (!done) co_return std::unexpected(update_error(done.error()));
  for (const auto& job : co_await running->list_scheduled_jobs()) {
    if (job.id == request.id) co_return Json{{"job", entry_of(job)}};
  }
  co_return std::unexpected(acp_protocol::internal_error(Json("Schedule not found after update")));
}

async::Task<Answer> run_now(Scheduler running, std::string id) {
  auto ran = co_await running->run_now(id);
  if (ran) co_return Json{{"status", "completed"}, {"sessionId", *ran}};
  const auto& e = ran.error();
  if (e.kind == Kind::AnyhowError && e.detail.find("was successfully cancelled") != std::string::npos) {
    co_return Json{{"status", "cancelled"}};
  }
  co_return std::unexpected(plain_error(e, "Error running schedule: "));
}

async::Task<Answer> inspect(Scheduler running, std::string id) {
  for (const auto& job : co_await running->list_scheduled_jobs()) {
    if (job.id != id) continue;
    Json out = Json::object();
    out["running"] = job.currently_running;
    if (!job.currently_running) co_return out;
    if (job.current_session_id) out["sessionId"] = *job.current_session_id;
    if (job.process_start_time) {
      out["jobStartTime"] = format_rfc3339(*job.process_start_time);
      const auto elapsed = std::chrono::system_clock::now() - *job.process_start_time;
      out["runningDurationSeconds"] =
          static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    }
    co_return out;
  }
  co_return std::unexpected(job_not_found(id));
}

template <class T, class F>
async::Task<Answer> with_scheduler(const acp_protocol::IncomingRequest& request, AcpServerAgent& server, F handler) {
  TOVAN_CO_TRY(auto params, decode_custom_params<T>(request.params));
  Scheduler running = server.execution_manager ? server.execution_manager->agent_defaults().scheduler : nullptr;
  if (!running) co_return std::unexpected(acp_protocol::method_not_found(Json("Scheduled recipe execution is not enabled")));
  co_return co_await handler(std::move(running), std::move(params));
}

// Runs one scheduler call that answers nothing; `convert` turns its failure into an answer.
template <class Call>
async::Task<Answer> empty_answer(Call call, acp_protocol::Error (*convert)(const SchedulerError&)) {
  auto done = co_await call();
  if (!done) co_return std::unexpected(convert(done.error()));
  co_return Json::object();
}

acp_protocol::Error plain(const SchedulerError& e) { return plain_error(e); }

}  // namespace

async::Task<Answer> schedules_list(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<ListSchedulesRequest>(request, *server,
                                                          [](Scheduler r, auto) { return list(std::move(r)); });
}

async::Task<Answer> schedules_sessions_list(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<ListScheduleSessionsRequest>(
      request, *server, [](Scheduler r, auto q) { return sessions(std::move(r), std::move(q)); });
}

async::Task<Answer> schedules_create(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<CreateScheduleRequest>(
      request, *server, [](Scheduler r, auto q) { return create(std::move(r), std::move(q)); });
}

async::Task<Answer> schedules_update(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<UpdateScheduleRequest>(
      request, *server, [](Scheduler r, auto q) { return update(std::move(r), std::move(q)); });
}

async::Task<Answer> schedules_delete(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<DeleteScheduleRequest>(request, *server, [](Scheduler r, auto q) {
    return empty_answer([r, id = q.value]() { return r->remove_scheduled_job(id, false); }, &plain);
  });
}

async::Task<Answer> schedules_pause(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<PauseScheduleRequest>(request, *server, [](Scheduler r, auto q) {
    return empty_answer([r, id = q.value]() { return r->pause_schedule(id); }, &request_error);
  });
}

async::Task<Answer> schedules_unpause(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<UnpauseScheduleRequest>(request, *server, [](Scheduler r, auto q) {
    return empty_answer([r, id = q.value]() { return r->unpause_schedule(id); }, &plain);
  });
}

async::Task<Answer> schedules_run_now(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<RunScheduleNowRequest>(
      request, *server, [](Scheduler r, auto q) { return run_now(std::move(r), std::move(q.value)); });
}

async::Task<Answer> schedules_running_job_kill(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<KillRunningJobRequest>(request, *server, [](Scheduler r, auto q) -> async::Task<Answer> {
    auto done = co_await r->kill_running_job(q.value);
    if (!done) co_return std::unexpected(request_error(done.error()));
    co_return Json{{"message", "Successfully killed running job '" + q.value + "'"}};
  });
}

async::Task<Answer> schedules_running_job_inspect(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await with_scheduler<InspectRunningJobRequest>(
      request, *server, [](Scheduler r, auto q) { return inspect(std::move(r), std::move(q.value)); });
}

}  // namespace tovan::acp_methods::schedule_methods
