#include "tovan/acp_methods/local_inference_requests.hpp"

#include <cstdint>
#include <string>

#include <tovan/acp_methods/local_inference.hpp>
#include <tovan/acp_methods/local_inference_records.hpp>
#include <tovan/acp_protocol/params.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::local_inference {

namespace {

using json::Node;
using json::ObjectReader;

constexpr std::string_view prefix = "_tovan/unstable/local-inference/";

json::Result<void> empty_record(const Node& params, std::string_view name) {
  ObjectReader r(params, name, acp_protocol::kCustomRecord);
  return r.finish();
}

json::Result<void> model_id_record(const Node& params, std::string_view name) {
  ObjectReader r(params, name, acp_protocol::kCustomRecord);
  (void)r.required<std::string>("modelId");
  return r.finish();
}

json::Result<void> download_record(const Node& params) {
  ObjectReader r(params, "struct LocalInferenceModelDownloadRequest", acp_protocol::kCustomRecord);
  (void)r.required<std::string>("spec");
  (void)r.defaulted<std::optional<std::string>>("backendId", std::nullopt);
  (void)r.defaulted<std::optional<std::string>>("variantId", std::nullopt);
  return r.finish();
}

json::Result<void> settings_update_record(const Node& params) {
  ObjectReader r(params, "struct LocalInferenceModelSettingsUpdateRequest", acp_protocol::kCustomRecord);
  (void)r.required<std::string>("modelId");
  (void)r.required("settings", [](const Node& n) -> json::Result<bool> {
    TOVAN_TRY_VOID(check_model_settings(n));
    return true;
  });
  return r.finish();
}

json::Result<void> repo_variants_record(const Node& params) {
  ObjectReader r(params, "struct LocalInferenceHuggingFaceRepoVariantsRequest", acp_protocol::kCustomRecord);
  (void)r.required<std::string>("repoId");
  return r.finish();
}

}  // namespace

json::Result<void> check_model_settings(const Node& node) {
  TOVAN_TRY([[maybe_unused]] auto&& settings, ::tovan::acp_methods::local_inference::decode_model_settings(node));
  return {};
}

std::optional<acp_protocol::Error> refuse_request(std::string_view method, const Node& params) {
  if (!method.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = method.substr(prefix.size());
  json::Result<void> checked;
  if (rest == "models/list") {
    checked = empty_record(params, "struct LocalInferenceModelsListRequest");
  } else if (rest == "chat-templates/builtin/list") {
    checked = empty_record(params, "struct LocalInferenceBuiltinChatTemplatesListRequest");
  } else if (rest == "models/download") {
    checked = download_record(params);
  } else if (rest == "models/download/progress") {
    checked = model_id_record(params, "struct LocalInferenceModelDownloadProgressRequest");
  } else if (rest == "models/download/cancel") {
    checked = model_id_record(params, "struct LocalInferenceModelDownloadCancelRequest");
  } else if (rest == "models/delete") {
    checked = model_id_record(params, "struct LocalInferenceModelDeleteRequest");
  } else if (rest == "models/evict") {
    checked = model_id_record(params, "struct LocalInferenceModelEvictRequest");
  } else if (rest == "models/settings/read") {
    checked = model_id_record(params, "struct LocalInferenceModelSettingsReadRequest");
  } else if (rest == "models/settings/update") {
    checked = settings_update_record(params);
  } else if (rest == "huggingface/repo/variants") {
    checked = repo_variants_record(params);
  } else {
    return std::nullopt;
  }
  if (!checked) return acp_protocol::invalid_params(Json(checked.error().text()));
  return local_inference_not_enabled();
}

}  // namespace tovan::acp_methods::local_inference
