#pragma once
// The local-inference methods. Local inference is not available here: every one of
// them answers with the same invalid-params error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/async/task.hpp>

#include <tovan/json/json.hpp>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/acp_methods/server_names.hpp>

namespace tovan::acp_methods {

inline constexpr std::string_view kHuggingFaceSearchMethod = "_tovan/unstable/local-inference/huggingface/search";

struct LocalInferenceHuggingFaceSearchRequest {
  std::string query;
  std::optional<std::uint64_t> limit;  // null and absent both mean no limit

  // An object (other keys ignored, a repeated key refused) or the array form
  // [query, limit?].
  static json::Result<LocalInferenceHuggingFaceSearchRequest> from_json(const json::Node& node);
  friend bool operator==(const LocalInferenceHuggingFaceSearchRequest&,
                         const LocalInferenceHuggingFaceSearchRequest&) = default;
};

struct LocalInferenceHuggingFaceSearchResponse {
  std::vector<Json> models;

  // {"models": [...]}
  [[nodiscard]] Json to_value() const;
};

}  // namespace tovan::acp_methods

namespace tovan::acp_methods {

// -32602 "Invalid params", data "Local inference not enabled".
acp_protocol::Error local_inference_not_enabled();

}  // namespace tovan::acp_methods

namespace tovan::acp_methods::local_inference {

// Completes at once with `local_inference_not_enabled()`; the request is not looked at.
async::Task<std::expected<LocalInferenceHuggingFaceSearchResponse, acp_protocol::Error>> huggingface_search(
    SharedServerState state, LocalInferenceHuggingFaceSearchRequest request);

// What the router sends for one request of the search method: the parameters decoded
// (a failure is -32602 "Invalid params" with the decoder's message as data, and the
// handler does not run), then the handler's answer as a result or an error. `params`
// must outlive the returned task's first step, in which it is read.
async::Task<std::expected<Json, acp_protocol::Error>> route_huggingface_search(SharedServerState state,
                                                                                   const json::Node& params);

}  // namespace tovan::acp_methods::local_inference
