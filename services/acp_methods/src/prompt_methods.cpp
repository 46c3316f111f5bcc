#include "tovan/acp_methods/prompt_methods.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include <tovan/acp/custom_params.hpp>
#include <tovan/base/text.hpp>
#include <tovan/os/atomic_file.hpp>
#include <tovan/session/prompt_template.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::prompt_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
namespace fs = std::filesystem;

struct CatalogEntry {
  std::string_view name;
  std::string_view description;
};

// The templates a user may replace, in the order they are listed.
constexpr std::array<CatalogEntry, 9> kCatalog = {{
    {"system.md", "Main system prompt that defines tovan's personality and behavior"},
    {"compaction.md", "Prompt for summarizing conversation history when context limits are reached"},
    {"compaction_summary.md", "Renders the structured compaction output into the post-compaction context"},
    {"subagent_system.md", "System prompt for subagents spawned to handle specific tasks"},
    {"apps_create.md", "Prompt for generating new Tovan apps based on the user instructions"},
    {"apps_iterate.md", "Prompt for updating existing Tovan apps based on feedback"},
    {"permission_judge.md", "Prompt for analyzing tool operations for read-only detection"},
    {"tiny_model_system.md", "System prompt for tiny local models using shell command emulation"},
    {"session_name.md", "System prompt for generating short session names from conversation history"},
}};

struct NameRequest {
  std::string name;
  static json::Result<NameRequest> from_json(const json::Node& node, std::string_view record) {
    json::ObjectReader r(node, record, acp_protocol::kCustomRecord);
    NameRequest out;
    out.name = r.required<std::string>("name");
    return r.finish(std::move(out));
  }
};

struct GetPromptRequest : NameRequest {
  static json::Result<GetPromptRequest> from_json(const json::Node& node) {
    TOVAN_TRY(auto r, NameRequest::from_json(node, "struct GetPromptRequest"));
    return GetPromptRequest{std::move(r)};
  }
};

struct ResetPromptRequest : NameRequest {
  static json::Result<ResetPromptRequest> from_json(const json::Node& node) {
    TOVAN_TRY(auto r, NameRequest::from_json(node, "struct ResetPromptRequest"));
    return ResetPromptRequest{std::move(r)};
  }
};

struct SavePromptRequest {
  std::string name;
  std::string content;
  static json::Result<SavePromptRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct SavePromptRequest", acp_protocol::kCustomRecord);
    SavePromptRequest out;
    out.name = r.required<std::string>("name");
    out.content = r.required<std::string>("content");
    return r.finish(std::move(out));
  }
};

// Any object or an empty array: the listing takes no fields.
struct ListPromptsRequest {
  static json::Result<ListPromptsRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ListPromptsRequest", acp_protocol::kCustomRecord);
    return r.finish(ListPromptsRequest{});
  }
};

acp_protocol::Error not_found(std::string_view name) {
  return acp_protocol::invalid_params(Json(fmt::format("Prompt template '{}' not found", name)));
}

acp_protocol::Error update_failed(std::string_view name, std::string_view cause) {
  return acp_protocol::internal_error(Json(fmt::format("Failed to update prompt '{}': {}", name, cause)));
}

struct Template {
  CatalogEntry entry;
  std::string builtin;
};

std::optional<Template> find_template(std::string_view name) {
  for (const auto& entry : kCatalog) {
    if (entry.name != name) continue;
    auto text = session::prompt_template::get_template(entry.name);
    if (!text) return std::nullopt;
    return Template{entry, std::move(*text)};
  }
  return std::nullopt;
}

// The user's copy, when it exists and reads as UTF-8 text.
std::optional<std::string> user_copy(std::string_view name) {
  auto dir = session::prompt_template::prompts_dir();
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / std::string(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string content = std::move(text).str();
  if (!base::is_valid_utf8(content)) return std::nullopt;
  return content;
}

Answer list_prompts() {
  Json prompts = Json::array();
  for (const auto& entry : kCatalog) {
    auto builtin = session::prompt_template::get_template(entry.name);
    if (!builtin) continue;
    Json item = Json::object();
    item["name"] = entry.name;
    item["description"] = entry.description;
    item["defaultContent"] = std::move(*builtin);
    auto user = user_copy(entry.name);
    const bool customized = user.has_value();
    if (user) item["userContent"] = std::move(*user);
    item["isCustomized"] = customized;
    prompts.push_back(std::move(item));
  }
  return Json{{"prompts", std::move(prompts)}};
}

Answer get_prompt(const std::string& name) {
  auto found = find_template(name);
  if (!found) return std::unexpected(not_found(name));
  auto user = user_copy(name);
  const bool customized = user.has_value();
  Json out = Json::object();
  out["name"] = name;
  out["content"] = customized ? *user : found->builtin;
  out["defaultContent"] = std::move(found->builtin);
  out["isCustomized"] = customized;
  return out;
}

Answer save_prompt(const SavePromptRequest& request) {
  if (!find_template(request.name)) return std::unexpected(not_found(request.name));
  auto dir = session::prompt_template::prompts_dir();
  if (!dir) return std::unexpected(update_failed(request.name, "no configuration folder"));
  auto written = os::write_file_atomic(*dir / request.name, request.content);
  if (!written) return std::unexpected(update_failed(request.name, written.error().display()));
  return Json{{"message", "Saved prompt: " + request.name}};
}

Answer reset_prompt(const std::string& name) {
  if (!find_template(name)) return std::unexpected(not_found(name));
  auto dir = session::prompt_template::prompts_dir();
  if (dir) {
    std::error_code ec;
    fs::remove(*dir / name, ec);
    if (ec) return std::unexpected(update_failed(name, ec.message()));
  }
  return Json{{"message", "Reset prompt to default: " + name}};
}

}  // namespace

async::Task<Answer> prompts_list(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY([[maybe_unused]] auto&& r, decode_custom_params<ListPromptsRequest>(request.params));
  co_return list_prompts();
}

async::Task<Answer> prompts_get(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto r, decode_custom_params<GetPromptRequest>(request.params));
  co_return get_prompt(r.name);
}

async::Task<Answer> prompts_save(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto r, decode_custom_params<SavePromptRequest>(request.params));
  co_return save_prompt(r);
}

async::Task<Answer> prompts_reset(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto r, decode_custom_params<ResetPromptRequest>(request.params));
  co_return reset_prompt(r.name);
}

}  // namespace tovan::acp_methods::prompt_methods
