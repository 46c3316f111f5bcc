/*
 * Turns recorded speech into text and reports which transcription providers exist and how they are
 * set up. handle_transcribe() checks a request step by step and hands the decoded audio to the
 * dictation library, while handle_config() builds its answer from the provider definitions and the
 * global Config. The public coroutines at the end decode or check the params first and then call
 * these functions or give a fixed answer for local models.
 */
#include "tovan/acp_methods/dictation.hpp"

#include <array>
#include <utility>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/local_inference.hpp>
#include <tovan/base/base64.hpp>
#include <tovan/config/config.hpp>
#include <tovan/dictation/dictation_providers.hpp>
#include <tovan/dictation/transcription.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods {

json::Result<DictationTranscribeRequest> DictationTranscribeRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct DictationTranscribeRequest", acp_protocol::kCustomRecord);
  DictationTranscribeRequest out;
  out.audio = r.required<std::string>("audio");
  out.mime_type = r.required<std::string>("mimeType");
  out.provider = r.required<std::string>("provider");
  return r.finish(std::move(out));
}

json::Result<DictationModelRequest> DictationModelRequest::from_json(const json::Node& node) {
  return read(node, "struct DictationModelRequest");
}

// The record name is a parameter because the download, progress, cancel and delete methods share
// this one shape under different names.
json::Result<DictationModelRequest> DictationModelRequest::read(const json::Node& node, std::string_view record) {
  json::ObjectReader r(node, record, acp_protocol::kCustomRecord);
  DictationModelRequest out;
  out.model_id = r.required<std::string>("modelId");
  return r.finish(std::move(out));
}

}  // namespace tovan::acp_methods

namespace tovan::acp_methods::dictation {

namespace {

using tovan::dictation::DictationProvider;

// 50 * 1024 * 1024, measured on the decoded bytes and not on the base64 text. Audio of exactly
// this size still passes.
constexpr std::size_t kMaxAudioBytes = 52'428'800;

struct MediaType {
  std::string_view mime;
  std::string_view extension;
};
// Compared as whole strings with no parsing of parameters, which is why the codecs form of
// audio/webm has an entry of its own. Another spelling, such as one with a space after the
// semicolon, is refused.
constexpr std::array<MediaType, 8> media_types{{{"audio/wav", "wav"},
                                                {"audio/x-wav", "wav"},
                                                {"audio/mpeg", "mp3"},
                                                {"audio/mpga", "mp3"},
                                                {"audio/mp4", "mp4"},
                                                {"audio/m4a", "m4a"},
                                                {"audio/webm", "webm"},
                                                {"audio/webm;codecs=opus", "webm"}}};

acp_protocol::Error refused(std::string text) { return acp_protocol::invalid_params(Json(std::move(text))); }

// Records with no members: any object (or nothing) decodes.
std::optional<acp_protocol::Error> check_empty(const std::optional<Json>& params, std::string_view name) {
  // Stands in for absent params. Both branches of the conditional below are const Json lvalues, so
  // params is not copied.
  static const Json null_value;
  json::ObjectReader r(json::Node(params ? *params : null_value), name);
  if (auto done = r.finish(); !done) return acp_protocol::invalid_params(Json(done.error().text()));
  return std::nullopt;
}

Json models_array(DictationProvider kind) {
  Json out = Json::array();
  for (const auto& m : tovan::dictation::available_transcription_models(kind)) {
    Json o = Json::object();
    o["id"] = m.id;
    o["label"] = m.label;
    o["description"] = m.description;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

async::Task<std::expected<Json, acp_protocol::Error>> handle_transcribe(DictationTranscribeRequest request) {
  // Answered before the provider is parsed, so that "local" gets its own message and not the one
  // for unknown providers.
  if (request.provider == "local") co_return std::unexpected(refused("Local inference is not available in this build"));
  auto kind = tovan::dictation::parse_dictation_provider(request.provider);
  if (!kind) co_return std::unexpected(refused("Unknown provider: " + request.provider));
  // Text in the URL-safe alphabet or without its padding does not fit the form asked for here and
  // is refused as invalid.
  auto audio = base64_decode(request.audio, Base64Alphabet::standard, Base64Padding::required);
  if (!audio) co_return std::unexpected(refused("Invalid base64 audio data"));
  // The base64 text is a third larger than the audio, 69,905,068 characters for the largest
  // accepted size, and would otherwise stay in the coroutine frame during the transcription.
  // clear() alone keeps the capacity, hence the shrink_to_fit().
  request.audio.clear();
  request.audio.shrink_to_fit();
  if (audio->size() > kMaxAudioBytes) co_return std::unexpected(refused("Audio too large (max 50MB)"));
  const MediaType* type = nullptr;
  for (const auto& t : media_types) {
    if (t.mime == request.mime_type) type = &t;
  }
  if (type == nullptr) co_return std::unexpected(refused("Unsupported format: " + request.mime_type));
  // Owned copy, as the table holds only a view and the string is moved into the transcription.
  std::string extension(type->extension);
  // Named locals: g++ 12 may free temporaries of a co_await expression twice.
  tovan::dictation::DictationEndpoints endpoints;
  auto transcription = tovan::dictation::transcribe(*kind, std::move(*audio), std::move(request.mime_type),
                                                    std::move(extension), std::move(endpoints));
  auto text = co_await std::move(transcription);
  // From here on a failure is an internal error, whereas the checks above blame the request with
  // invalid_params.
  if (!text) co_return std::unexpected(acp_protocol::internal_error(Json(text.error().message())));
  Json out = Json::object();
  out["text"] = std::move(*text);
  co_return out;
}

Json handle_config() {
  Json providers = Json::object();
  for (const auto* def : tovan::dictation::all_dictation_providers()) {
    const auto kind = def->kind;
    Json status = Json::object();
    status["configured"] = tovan::dictation::is_dictation_provider_configured(kind);
    if (def->host_config_key) {
      auto host = config::Config::global().get_param<Json>(*def->host_config_key);
      // An unset key, a failed read or a value that is not a string leaves the host out and does
      // not fail the whole answer.
      if (host && host->is_string()) status["host"] = *host;
    }
    status["description"] = def->description;
    status["usesProviderConfig"] = def->uses_provider_config;
    // Members that do not apply are left out, not set to null. configKey is given only when
    // usesProviderConfig is false, and the model members only when the library has a value for the
    // provider.
    if (def->settings_path) status["settingsPath"] = *def->settings_path;
    if (!def->uses_provider_config) status["configKey"] = def->api_key_config_key;
    if (auto key = tovan::dictation::transcription_model_config_key(kind)) status["modelConfigKey"] = *key;
    if (auto model = tovan::dictation::default_transcription_model(kind)) status["defaultModel"] = *model;
    if (auto model = tovan::dictation::selected_transcription_model(kind)) status["selectedModel"] = *model;
    status["availableModels"] = models_array(kind);
    providers[std::string(tovan::dictation::wire_id(kind))] = std::move(status);
  }
  Json out = Json::object();
  out["providers"] = std::move(providers);
  return out;
}

namespace {

// The model methods decode their record, then refuse: local models are not available
// (the progress answers null).
std::expected<Json, acp_protocol::Error> model_method(const acp_protocol::IncomingRequest& request, std::string_view record, bool progress) {
  static const Json null_value;
  auto decoded = DictationModelRequest::read(json::Node(request.params ? *request.params : null_value), record);
  // Bad params are reported before the refusal, so a missing modelId gives invalid_params even for
  // a method that would refuse a valid request.
  if (!decoded) return std::unexpected(acp_protocol::invalid_params(Json(decoded.error().text())));
  if (!progress) return std::unexpected(local_inference_not_enabled());
  Json out = Json::object();
  out["progress"] = nullptr;
  return out;
}

}  // namespace

async::Task<std::expected<Json, acp_protocol::Error>> dictation_transcribe(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto decoded, decode_custom_params<DictationTranscribeRequest>(request.params));
  // The record is moved in, so handle_transcribe() owns the audio text and can release it early.
  co_return co_await handle_transcribe(std::move(decoded));
}

async::Task<std::expected<Json, acp_protocol::Error>> dictation_config(const acp_protocol::IncomingRequest& request, SharedServerState) {
  // The params carry nothing that is used, but a malformed record is still refused before the
  // answer is built.
  if (auto bad = check_empty(request.params, "struct DictationConfigRequest")) co_return std::unexpected(*bad);
  co_return handle_config();
}

async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_list(const acp_protocol::IncomingRequest& request, SharedServerState) {
  if (auto bad = check_empty(request.params, "struct DictationModelsListRequest")) co_return std::unexpected(*bad);
  Json out = Json::object();
  // An empty array and not an error, so a caller can list models without handling a refusal.
  out["models"] = Json::array();
  co_return out;
}

async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_download(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return model_method(request, "struct DictationModelDownloadRequest", false);
}

async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_download_progress(const acp_protocol::IncomingRequest& request,
                                                                            SharedServerState) {
  // The only caller that passes true, which selects the null progress answer in place of the
  // refusal.
  co_return model_method(request, "struct DictationModelDownloadProgressRequest", true);
}

async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_cancel(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return model_method(request, "struct DictationModelCancelRequest", false);
}

async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_delete(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return model_method(request, "struct DictationModelDeleteRequest", false);
}

}  // namespace tovan::acp_methods::dictation
