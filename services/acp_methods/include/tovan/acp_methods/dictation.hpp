#pragma once
// The dictation methods: a recorded clip to text through a transcription service, the
// report of how each service is set up, and the local-model methods, which find no
// local transcription in this build.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/async/task.hpp>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include <tovan/acp_protocol/errors.hpp>
#include <tovan/json/json.hpp>

namespace tovan::acp_methods {

struct DictationTranscribeRequest {
  std::string audio;  // base64
  std::string mime_type;
  std::string provider;
  static json::Result<DictationTranscribeRequest> from_json(const json::Node& node);
};

// The model methods' one field.
struct DictationModelRequest {
  std::string model_id;
  static json::Result<DictationModelRequest> from_json(const json::Node& node);
  // The same field under a method's own record name, which decoding errors carry.
  static json::Result<DictationModelRequest> read(const json::Node& node, std::string_view record);
};

}  // namespace tovan::acp_methods

namespace tovan::acp_methods::dictation {

// Checks the request in order (service, base64, size, media type), then transcribes.
async::Task<std::expected<Json, acp_protocol::Error>> handle_transcribe(DictationTranscribeRequest request);
// {"providers": {...}}; never fails.
Json handle_config();

// One handler per method.
async::Task<std::expected<Json, acp_protocol::Error>> dictation_transcribe(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> dictation_config(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_download(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_download_progress(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_cancel(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> dictation_models_delete(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::dictation
