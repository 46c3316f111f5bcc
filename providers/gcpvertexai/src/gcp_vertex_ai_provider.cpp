/*
 * Turns a conversation into a Vertex AI request and its answer into a stream of messages, and
 * lists the models a project may use. stream parses the model name, builds the body with
 * create_request, sends it through post and picks the reader that fits the model's format. If the
 * configured location fails in a certain way, the same body is sent once more to a location known
 * for the model. fetch_supported_models narrows the built-in list by the organisation policy and
 * falls back to the full list when no policy can be read.
 */
#include "tovan/gcpvertexai/gcp_vertex_ai_provider.hpp"

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/gcpvertexai/log_target.hpp"
#include "tovan/gcpvertexai/model_policy.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/wire_formats/google.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/provider_metadata.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider_registry/provider_settings.hpp"
#include "tovan/base/try.hpp"

namespace tovan::gcpvertexai {
namespace {

using provider::Json;
using provider::LogLevel;
using provider::ProviderError;
using provider::ProviderResult;
using async::Task;

std::vector<std::string> known_models() {
  std::vector<std::string> names;
  for (const auto& m : provider::gcp_vertex_ai_metadata().known_models) names.push_back(m.name);
  return names;
}

void debug(std::string text) { provider::log_event(LogLevel::Debug, kLogTarget, text); }

}  // namespace

// host_ is worked out from the settings_ member, not from the parameter, which has already been
// moved from. This relies on settings_ being declared before host_ in the class.
GcpVertexAiProvider::GcpVertexAiProvider(VertexSettings settings, std::shared_ptr<gcpauth::GcpAuth> auth,
                                         std::shared_ptr<http::HttpClient> client)
    : settings_(std::move(settings)),
      host_(host_for_location(settings_.location, settings_.api_host)),
      auth_(std::move(auth)),
      client_(std::move(client)) {}

std::expected<Json, std::string> GcpVertexAiProvider::create_request(const VertexModel& model,
                                                                     const provider::ModelConfig& config,
                                                                     std::string_view system,
                                                                     const std::vector<conversation::Message>& messages,
                                                                     const std::vector<provider::ToolDefinition>& tools) const {
  if (model.kind == VertexModel::Kind::Claude) {
    auto body = wire_formats::anthropic::create_request("anthropic", config, config.model_name, system, messages,
                                                             tools);
    TOVAN_TRY_VOID(body);
    // Checked because the erase and the key assignment that follow need an object.
    if (!body->is_object()) return std::unexpected(std::string("Request is not a JSON object"));
    body->erase("model");
    (*body)["anthropic_version"] = "vertex-2023-10-16";
    return body;
  }
  // Read for each request, so a changed setting applies from the next turn on.
  return wire_formats::google::create_request(config, system, messages, tools,
                                              provider_registry::thinking_budget_setting());
}

// Goes through get_token for every call, so the cached token is reused while it is fresh and no
// copy is kept here that could outlive it.
Task<std::expected<std::string, std::string>> GcpVertexAiProvider::get_auth_header() const {
  auto op = auth_->get_token();
  auto token = co_await std::move(op);
  if (!token) co_return std::unexpected("Authentication error: " + token.error().display());
  co_return "Bearer " + token->token_value;
}

// Failures before the answer starts come back as the error of the task. config is a reference and
// is used after suspension, so it must outlive the task.
Task<ProviderResult<provider::MessageStreamPtr>> GcpVertexAiProvider::stream(const provider::ModelConfig& config,
                                                                             std::string system,
                                                                             std::vector<conversation::Message> messages,
                                                                             std::vector<provider::ToolDefinition> tools) {
  auto model = VertexModel::parse(config.model_name);
  if (!model) co_return std::unexpected(ProviderError::execution_error("Failed to parse model ID: " + config.model_name));
  auto built = create_request(*model, config, system, messages, tools);
  if (!built) co_return std::unexpected(ProviderError::execution_error(built.error()));
  Json body = std::move(*built);
  // Claude's format asks for streaming in the body. The Google body is left alone, as the method
  // name in the model, streamGenerateContent, already asks for it.
  if (model->kind == VertexModel::Kind::Claude && body.is_object()) body["stream"] = true;
  // Started before anything is sent, so the log covers failed requests as well. If it cannot be
  // started, the request is not made.
  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));

  // post takes body and the model by reference. Both live in this coroutine until the send is
  // done, and the body stays intact for a second try.
  auto first = post(config, body, *model, settings_.location);
  auto response = co_await std::move(first);
  const std::string known = model->known_location();
  // Another location is tried only for RequestFailed, and only if it differs from the configured
  // one; repeating the same location would gain nothing. Other kinds of error are returned as they
  // are.
  if (!response && known != settings_.location && response.error().kind == provider::ProviderErrorKind::RequestFailed) {
    provider::log_event(LogLevel::Warn, kLogTarget,
                        fmt::format("Trying known location {} for {} instead of {}: {}", known, config.model_name,
                                    settings_.location, response.error().details));
    auto second = post(config, body, *model, known);
    // The second result replaces the first, so when both fail the caller sees the error from the
    // known location, and the first one remains only in the warning.
    response = co_await std::move(second);
  }
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  auto lines = openai_compatible::body_lines(std::move(*response));
  provider::MessageStreamPtr reader = model->kind == VertexModel::Kind::Claude
                                          ? wire_formats::anthropic::response_to_streaming_message(std::move(lines))
                                          : wire_formats::google::response_to_streaming_message(std::move(lines));
  // The log moves into the returned stream, because the answer is still to be read when this
  // coroutine ends.
  co_return openai_compatible::logged_stream(std::move(reader), std::move(*log));
}

// Each failure on the way to the policy gives the full list instead of an error, so missing rights
// or an unreachable service do not leave the user without models to choose from. Most of these
// cases leave a debug line.
Task<ProviderResult<std::vector<std::string>>> GcpVertexAiProvider::fetch_supported_models() {
  std::vector<std::string> models = known_models();
  auto header_op = get_auth_header();
  auto authorization = co_await std::move(header_op);
  if (!authorization) {
    debug("Could not get auth header for org policy check, returning all models");
    co_return models;
  }
  http::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v1/projects/{}:getEffectiveOrgPolicy", settings_.resource_manager_url,
                            settings_.project_id);
  request.headers.set("Authorization", *authorization);
  request.headers.set("Content-Type", "application/json");
  request.body = R"({"constraint":"constraints/vertexai.allowedModels"})";
  request.timeout = std::chrono::seconds(600);
  auto sending = client_->send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) {
    debug(fmt::format("Failed to fetch org policy: {}, returning all models", response.error().display()));
    co_return models;
  }
  // The status is not looked at: an error answer has no policy to apply.
  auto text = co_await http::read_body_limited(*response, http::kMaxResponseBodyBytes);
  if (!text) {
    debug(fmt::format("Failed to parse org policy response: {}, returning all models", text.error().display()));
    co_return models;
  }
  auto json = Json::parse(*text, nullptr, false);
  // Parsing without exceptions marks bad text as discarded. JSON that is valid but carries no
  // policy passes this check and is caught by allowed_values.
  if (json.is_discarded()) {
    debug("Failed to parse org policy response: not JSON, returning all models");
    co_return models;
  }
  auto allowed = allowed_values(json);
  // No list means no restriction. An error answer in JSON that has no allowed values ends here
  // too.
  if (!allowed) co_return models;
  std::vector<std::string> kept;
  for (auto& m : models) {
    // A name is moved out only after its check, and models is not returned past this point. The
    // built-in order is kept, and the result is empty when the policy allows none of the known
    // models.
    if (is_model_allowed(m, *allowed)) kept.push_back(std::move(m));
  }
  co_return kept;
}

}  // namespace tovan::gcpvertexai
