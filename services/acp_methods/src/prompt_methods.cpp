#include "tovan/acp_methods/prompt_methods.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include <tovan/acp/custom_params.hpp>
#include <tovan/os/atomic_file.hpp>
#include <tovan/session/prompt_template.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::prompt_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
namespace fs = std::filesystem;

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

namespace templates = session::prompt_template;

Answer list_prompts() {
  Json prompts = Json::array();
  for (auto& entry : templates::list_templates(templates::prompts_dir())) {
    Json item = Json::object();
    item["name"] = std::move(entry.name);
    item["description"] = std::move(entry.description);
    item["defaultContent"] = std::move(entry.builtin_text);
    const bool customized = entry.user_text.has_value();
    if (customized) item["userContent"] = std::move(*entry.user_text);
    item["isCustomized"] = customized;
    prompts.push_back(std::move(item));
  }
  return Json{{"prompts", std::move(prompts)}};
}

Answer get_prompt(const std::string& name) {
  auto found = templates::template_info(templates::prompts_dir(), name);
  if (!found) return std::unexpected(not_found(name));
  const bool customized = found->user_text.has_value();
  Json out = Json::object();
  out["name"] = name;
  out["content"] = customized ? *found->user_text : found->builtin_text;
  out["defaultContent"] = std::move(found->builtin_text);
  out["isCustomized"] = customized;
  return out;
}

Answer save_prompt(const SavePromptRequest& request) {
  if (!templates::template_info(std::nullopt, request.name)) return std::unexpected(not_found(request.name));
  auto dir = templates::prompts_dir();
  if (!dir) return std::unexpected(update_failed(request.name, "no configuration folder"));
  auto written = os::write_file_atomic(*dir / request.name, request.content);
  if (!written) return std::unexpected(update_failed(request.name, written.error().display()));
  return Json{{"message", "Saved prompt: " + request.name}};
}

Answer reset_prompt(const std::string& name) {
  if (!templates::template_info(std::nullopt, name)) return std::unexpected(not_found(name));
  auto dir = templates::prompts_dir();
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
