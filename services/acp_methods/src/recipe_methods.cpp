#include "tovan/acp_methods/recipe_methods.hpp"

#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/decoded_call.hpp>
#include <tovan/acp_methods/log_target.hpp>
#include <tovan/acp/recipe_library.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/log/log.hpp>
#include <tovan/recipe/local_recipes.hpp>
#include <tovan/recipe/recipe_checks.hpp>
#include <tovan/recipe/recipe_decode.hpp>
#include <tovan/recipe/recipe_encode.hpp>
#include <tovan/recipe/recipe_library_save.hpp>
#include <tovan/recipe/recipe_link.hpp>
#include <tovan/recipe/recipe_path_key.hpp>
#include <tovan/recipe/recipe_slash_commands.hpp>
#include <tovan/recipe/recipe_validation.hpp>
#include <tovan/recipe/recipe_yaml.hpp>
#include <tovan/scheduler/scheduler.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::recipe_methods {

namespace {

namespace fs = std::filesystem;
using Answer = std::expected<Json, acp_protocol::Error>;

json::Result<recipe::Recipe> wire_recipe(const json::Node& node) {
  recipe::DecodeContext context;
  context.dto = true;
  return recipe::decode_recipe(node, context);
}

struct RecipeRequest {
  recipe::Recipe recipe;
};

// One shape under each method's own record name, which clients see in decoding errors.
template <const char* Name>
struct NamedRecipeRequest : RecipeRequest {
  static json::Result<NamedRecipeRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, Name, acp_protocol::kCustomRecord);
    NamedRecipeRequest out;
    out.recipe = r.required("recipe", &wire_recipe);
    return r.finish(std::move(out));
  }
};
constexpr char kEncodeRecipeRequest[] = "struct EncodeRecipeRequest";
constexpr char kScanRecipeRequest[] = "struct ScanRecipeRequest";
constexpr char kRecipeToYamlRequest[] = "struct RecipeToYamlRequest";

struct DecodeRecipeRequest {
  std::string deeplink;
  static json::Result<DecodeRecipeRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct DecodeRecipeRequest", acp_protocol::kCustomRecord);
    DecodeRecipeRequest out;
    out.deeplink = r.required<std::string>("deeplink");
    return r.finish(std::move(out));
  }
};

struct ParseRecipeRequest {
  std::string content;
  static json::Result<ParseRecipeRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ParseRecipeRequest", acp_protocol::kCustomRecord);
    ParseRecipeRequest out;
    out.content = r.required<std::string>("content");
    return r.finish(std::move(out));
  }
};

struct ListRecipesRequest {
  static json::Result<ListRecipesRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ListRecipesRequest", acp_protocol::kCustomRecord);
    return r.finish(ListRecipesRequest{});
  }
};

struct DeleteRecipeRequest {
  std::string id;
  static json::Result<DeleteRecipeRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct DeleteRecipeRequest", acp_protocol::kCustomRecord);
    DeleteRecipeRequest out;
    out.id = r.required<std::string>("id");
    return r.finish(std::move(out));
  }
};

// The id of a stored recipe and an optional value beside it (a command or a cron text).
struct IdAndOptional {
  std::string id;
  std::optional<std::string> value;
};

struct SetRecipeSlashCommandRequest : IdAndOptional {
  static json::Result<SetRecipeSlashCommandRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct SetRecipeSlashCommandRequest", acp_protocol::kCustomRecord);
    SetRecipeSlashCommandRequest out;
    out.id = r.required<std::string>("id");
    out.value = r.optional<std::string>("slash_command");
    return r.finish(std::move(out));
  }
};

struct ScheduleRecipeRequest : IdAndOptional {
  static json::Result<ScheduleRecipeRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ScheduleRecipeRequest", acp_protocol::kCustomRecord);
    ScheduleRecipeRequest out;
    out.id = r.required<std::string>("id");
    out.value = r.optional<std::string>("cron_schedule");
    return r.finish(std::move(out));
  }
};

acp_protocol::Error recipe_error(std::string_view cause) { return acp_protocol::invalid_params(Json("recipe: " + std::string(cause))); }

std::string path_text(const fs::path& path) { return base::to_valid_utf8(path.string()); }

// The recipe's YAML must read back as a valid recipe file.
std::expected<void, acp_protocol::Error> validate_recipe_yaml(const recipe::Recipe& recipe) {
  auto yaml = recipe::format_recipe_yaml(recipe);
  if (!yaml) return std::unexpected(recipe_error(yaml.error().message()));
  auto checked = recipe::check_recipe_content(*yaml, "");
  if (!checked) return std::unexpected(recipe_error(checked.error().message()));
  return {};
}

Answer encode(RecipeRequest request) {
  Json out = Json::object();
  out["deeplink"] = recipe::encode_recipe_link(request.recipe);
  return out;
}

Answer decode(DecodeRecipeRequest request) {
  auto decoded = recipe::decode_recipe_link(request.deeplink);
  if (!decoded) {
    log::error(kRecipeLogTarget, "Failed to decode deeplink: " + decoded.error());
    return std::unexpected(acp_protocol::invalid_params(Json("deeplink: " + decoded.error())));
  }
  TOVAN_TRY_VOID(validate_recipe_yaml(*decoded));
  Json out = Json::object();
  out["recipe"] = recipe::recipe_to_dto_value(*decoded);
  return out;
}

Answer scan(RecipeRequest request) {
  Json out = Json::object();
  out["has_security_warnings"] = recipe::has_hidden_characters(request.recipe);
  return out;
}

Answer parse(ParseRecipeRequest request) {
  auto checked = recipe::check_recipe_content(request.content, "");
  if (!checked) return std::unexpected(recipe_error(checked.error().message()));
  Json out = Json::object();
  out["recipe"] = recipe::recipe_to_dto_value(checked->recipe);
  return out;
}

Answer to_yaml(RecipeRequest request) {
  auto yaml = recipe::format_recipe_yaml(request.recipe);
  if (!yaml) return std::unexpected(recipe_error(yaml.error().message()));
  Json out = Json::object();
  out["yaml"] = std::move(*yaml);
  return out;
}

std::shared_ptr<scheduler::SchedulerTrait> scheduler_of(const AcpServerAgent& server) {
  return server.execution_manager ? server.execution_manager->agent_defaults().scheduler : nullptr;
}

async::Task<Answer> list(AcpServerAgent& server) {
  const auto entries = scan_recipe_library();
  co_await replace_recipe_index(server, entries);
  std::map<fs::path, std::string> crons;
  if (auto running = scheduler_of(server)) {
    for (auto& job : co_await running->list_scheduled_jobs()) crons[recipe::recipe_path_key(job.source)] = job.cron;
  }
  std::map<fs::path, std::string> commands;
  for (auto& mapping : recipe::list_recipe_slash_commands(config::Config::global())) {
    commands[recipe::recipe_path_key(mapping.recipe_path)] = mapping.command;
  }
  Json items = Json::array();
  for (const auto& entry : entries) {
    Json item = Json::object();
    item["id"] = entry.id;
    item["recipe"] = recipe::recipe_to_dto_value(entry.recipe);
    item["file_path"] = path_text(entry.file_path);
    item["last_modified"] = entry.last_modified;
    const fs::path key = recipe::recipe_path_key(entry.file_path);
    if (auto it = crons.find(key); it != crons.end()) item["schedule_cron"] = it->second;
    if (auto it = commands.find(key); it != commands.end()) item["slash_command"] = it->second;
    items.push_back(std::move(item));
  }
  Json out = Json::object();
  out["recipes"] = std::move(items);
  co_return out;
}

async::Task<Answer> remove(AcpServerAgent& server, DeleteRecipeRequest request) {
  TOVAN_CO_TRY(auto path, co_await find_recipe_path(server, request.id));
  std::error_code ec;
  if (!fs::remove(path, ec) || ec) {
    const std::string why = ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
    co_return std::unexpected(
        acp_protocol::internal_error(Json(fmt::format("Failed to delete recipe: failed to remove file `{}`: {}", path_text(path), why))));
  }
  server.recipe_path_cache->erase(request.id);
  co_return Json::object();
}

async::Task<Answer> save(AcpServerAgent& server, const std::optional<Json>& params) {
  static const Json null_value;
  auto request = recipe::decode_save_recipe_request(params ? *params : null_value);
  if (!request) co_return std::unexpected(acp_protocol::invalid_params(Json(request.error())));
  if (recipe::has_hidden_characters(request->recipe)) {
    co_return std::unexpected(acp_protocol::invalid_params(Json(
        "This recipe contains hidden characters that could be malicious. Please remove them before trying to save.")));
  }
  TOVAN_CO_TRY_VOID(validate_recipe_yaml(request->recipe));
  std::optional<fs::path> destination;
  if (request->id) {
    TOVAN_CO_TRY(auto found, co_await find_recipe_path(server, *request->id));
    destination = std::move(found);
  }
  auto written = recipe::save_recipe_to_file(request->recipe, destination);
  if (!written) co_return std::unexpected(acp_protocol::internal_error(Json("Failed to save recipe: " + written.error().message())));
  const std::string file_path = path_text(*written);
  const std::string id = recipe::recipe_id(file_path);
  server.recipe_path_cache->put(id, *written);
  Json out = Json::object();
  out["id"] = id;
  out["file_name"] = base::to_valid_utf8(written->filename().string());
  out["file_path"] = file_path;
  co_return out;
}

async::Task<Answer> set_slash_command(AcpServerAgent& server, SetRecipeSlashCommandRequest request) {
  TOVAN_CO_TRY(auto path, co_await find_recipe_path(server, request.id));
  auto set = recipe::set_recipe_slash_command(config::Config::global(), path_text(path), request.value);
  if (!set) {
    log::error(kRecipeLogTarget, "Failed to set slash command: " + set.error().message());
    co_return std::unexpected(acp_protocol::internal_error(Json("Failed to set recipe slash command: " + set.error().message())));
  }
  co_return Json::object();
}

async::Task<Answer> schedule(AcpServerAgent& server, ScheduleRecipeRequest request) {
  auto running = scheduler_of(server);
  if (!running) co_return std::unexpected(acp_protocol::method_not_found(Json("Scheduled recipe execution is not enabled")));
  TOVAN_CO_TRY(auto path, co_await find_recipe_path(server, request.id));
  fs::path recipe_path = std::move(path);
  std::optional<std::string> cron = std::move(request.value);
  auto done = co_await running->schedule_recipe(std::move(recipe_path), std::move(cron));
  if (!done) {
    log::error(kRecipeLogTarget, "Failed to schedule recipe: " + done.error().text());
    co_return std::unexpected(acp_protocol::internal_error(Json("Failed to schedule recipe: " + done.error().text())));
  }
  co_return Json::object();
}

}  // namespace

async::Task<Answer> recipes_encode(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<NamedRecipeRequest<kEncodeRecipeRequest>>(request, &encode);
}

async::Task<Answer> recipes_decode(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<DecodeRecipeRequest>(request, &decode);
}

async::Task<Answer> recipes_scan(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<NamedRecipeRequest<kScanRecipeRequest>>(request, &scan);
}

async::Task<Answer> recipes_parse(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<ParseRecipeRequest>(request, &parse);
}

async::Task<Answer> recipes_to_yaml(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<NamedRecipeRequest<kRecipeToYamlRequest>>(request, &to_yaml);
}

async::Task<Answer> recipes_save(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await save(*server, request.params);
}

async::Task<Answer> recipes_list(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<ListRecipesRequest>(request, [&](auto) { return list(s); });
}

async::Task<Answer> recipes_delete(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<DeleteRecipeRequest>(request, [&](auto r) { return remove(s, std::move(r)); });
}

async::Task<Answer> recipes_slash_command(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<SetRecipeSlashCommandRequest>(request,
                                                           [&](auto r) { return set_slash_command(s, std::move(r)); });
}

async::Task<Answer> recipes_schedule(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<ScheduleRecipeRequest>(request, [&](auto r) { return schedule(s, std::move(r)); });
}

}  // namespace tovan::acp_methods::recipe_methods
