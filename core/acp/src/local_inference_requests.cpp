/*
 * Checks the parameters of local inference requests and then refuses them: even a well-formed one
 * is answered with the error that local inference is not enabled. refuse_request picks a checker
 * by the rest of the method name, and the checker reads the record through an ObjectReader whose
 * finish() gives the verdict. Model settings go through check_model_settings, which leans on the
 * tagged and tool_calling_mode helpers for members that are not plain values. No state is kept
 * between calls, and the values read are dropped once they have been checked.
 */
#include "tovan/acp/local_inference_requests.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <tovan/acp/local_inference.hpp>

namespace tovan::acp::server::local_inference {

namespace {

using json::Node;
using json::ObjectReader;

// Ends in a slash, so that cutting it off leaves a bare name to compare:
// "_tovan/unstable/local-inference/models/list" leaves "models/list".
constexpr std::string_view prefix = "_tovan/unstable/local-inference/";

// A record tagged by its "type" member, with one of `tags`; its other members are the
// back end's business and are not read here.
template <std::size_t N>
auto tagged(std::string_view expecting, std::array<std::string_view, N> tags) {
  // The closure copies the tags, because the parameter is gone once tagged() has returned and the
  // closure is called later by a reader. The copied views still point at the callers' string
  // literals.
  return [expecting, tags](const Node& n) -> json::Result<json::Value> {
    if (!n.is_object()) return json::fail(n.invalid_type(expecting));
    const auto& v = n.value();
    auto type = v.find("type");
    if (type == v.end()) return json::fail(n.error("missing field `type`"));
    if (!type->is_string()) return json::fail(n.invalid_type(expecting));
    const auto tag = type->get<std::string>();
    for (auto t : tags) {
      // The whole record is returned, not just its tag, and the comparison is exact, so "greedy"
      // does not match "Greedy".
      if (t == tag) return v;
    }
    std::string names;
    for (auto t : tags) names += (names.empty() ? "`" : ", `") + std::string(t) + "`";
    return json::fail(n.error("unknown variant `" + tag + "`, expected one of " + names));
  };
}

// "auto", "force_native", "force_emulated": the name, or an object of that one key
// with a null value. The name is checked before the value.
json::Result<std::string> tool_calling_mode(const Node& n) {
  static constexpr std::array<std::string_view, 3> names = {"auto", "force_native", "force_emulated"};
  std::string name;
  std::optional<Node> value;
  if (n.is_string()) {
    name = n.value().get<std::string>();
  } else if (n.is_object()) {
    // Exactly one member must be present before begin() is dereferenced below; an empty object and
    // one with two keys are both refused here.
    if (n.size() != 1) return json::fail(n.invalid_value("map with a single key"));
    const auto member = *n.members().begin();
    name = std::string(member.key);
    value = member.value;
  } else {
    return json::fail(n.invalid_type("string or map"));
  }
  // Both spellings meet here, so {"bogus": 1} is reported as an unknown variant and its value is
  // not looked at.
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return json::fail(n.error("unknown variant `" + name + "`, expected one of `auto`, `force_native`, `force_emulated`"));
  }
  // The value is set only for the object form, so a plain string passes straight through.
  if (value && !value->is_null()) return json::fail(value->invalid_type("unit"));
  return name;
}

json::Result<void> empty_record(const Node& params, std::string_view name) {
  ObjectReader r(params, name);
  return r.finish();
}

json::Result<void> model_id_record(const Node& params, std::string_view name) {
  ObjectReader r(params, name);
  (void)r.required<std::string>("modelId");
  // The result of required() was dropped above, so a bad modelId can reach the caller only through
  // finish(); its result has to be returned.
  return r.finish();
}

json::Result<void> download_record(const Node& params) {
  ObjectReader r(params, "struct LocalInferenceModelDownloadRequest");
  (void)r.required<std::string>("spec");
  (void)r.defaulted<std::optional<std::string>>("backendId", std::nullopt);
  (void)r.defaulted<std::optional<std::string>>("variantId", std::nullopt);
  return r.finish();
}

json::Result<void> settings_update_record(const Node& params) {
  ObjectReader r(params, "struct LocalInferenceModelSettingsUpdateRequest");
  (void)r.required<std::string>("modelId");
  (void)r.required("settings", [](const Node& n) -> json::Result<bool> {
    // The nested record is judged by the same function that checks settings on their own. Its
    // error is passed on unchanged, and the true returned on success only satisfies the callback's
    // type.
    auto checked = check_model_settings(n);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return true;
  });
  return r.finish();
}

json::Result<void> repo_variants_record(const Node& params) {
  ObjectReader r(params, "struct LocalInferenceHuggingFaceRepoVariantsRequest");
  (void)r.required<std::string>("repoId");
  return r.finish();
}

}  // namespace

// Members read with defaulted() have a fallback, while those read with required() have none.
// Moving a member from one group to the other changes which requests are accepted.
json::Result<void> check_model_settings(const Node& node) {
  ObjectReader r(node, "struct LocalInferenceModelSettingsDto");
  (void)r.defaulted<std::optional<std::string>>("backendId", std::nullopt);
  (void)r.defaulted<std::optional<std::uint32_t>>("contextSize", std::nullopt);
  (void)r.defaulted<std::optional<std::uint64_t>>("maxOutputTokens", std::nullopt);
  (void)r.defaulted<std::optional<std::string>>("draftModel", std::nullopt);
  (void)r.defaulted("sampling", json::Value(),
                    tagged("internally tagged enum LocalInferenceSamplingConfig",
                           std::array<std::string_view, 3>{"Greedy", "Temperature", "MirostatV2"}));
  (void)r.required<float>("repeatPenalty");
  (void)r.required<std::int32_t>("repeatLastN");
  (void)r.required<float>("frequencyPenalty");
  (void)r.required<float>("presencePenalty");
  (void)r.defaulted<std::optional<std::uint32_t>>("nBatch", std::nullopt);
  (void)r.defaulted<std::optional<std::uint32_t>>("nGpuLayers", std::nullopt);
  (void)r.required<bool>("useMlock");
  (void)r.defaulted<std::optional<bool>>("flashAttention", std::nullopt);
  (void)r.defaulted<std::optional<std::int32_t>>("nThreads", std::nullopt);
  (void)r.defaulted("toolCalling", std::string("auto"), &tool_calling_mode);
  (void)r.defaulted("chatTemplate", json::Value(),
                    tagged("internally tagged enum LocalInferenceChatTemplate",
                           std::array<std::string_view, 3>{"embedded", "builtin", "custom_inline"}));
  (void)r.required<bool>("enableThinking");
  (void)r.required<bool>("visionCapable");
  (void)r.required<std::uint64_t>("imageTokenEstimate");
  (void)r.required<std::uint64_t>("mmprojSizeBytes");
  return r.finish();
}

// An empty result means the method is not handled here and the caller should go on; a returned
// error is the final answer to the request.
std::optional<Error> refuse_request(std::string_view method, const Node& params) {
  if (!method.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = method.substr(prefix.size());
  json::Result<void> checked;
  // The whole remainder is compared, so "models/download" does not catch
  // "models/download/progress" and the branches could stand in any order.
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
    // An unknown name under the prefix is treated like a method from elsewhere: its params are not
    // examined.
    return std::nullopt;
  }
  // Malformed params are reported ahead of the general refusal, so the two cases can be told apart
  // by the client.
  if (!checked) return invalid_params(json::Value(checked.error().text()));
  return local_inference_not_enabled();
}

}  // namespace tovan::acp::server::local_inference
