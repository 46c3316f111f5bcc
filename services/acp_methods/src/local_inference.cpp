#include "tovan/acp_methods/local_inference.hpp"

#include <utility>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_protocol/params.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods {

json::Result<LocalInferenceHuggingFaceSearchRequest> LocalInferenceHuggingFaceSearchRequest::from_json(
    const json::Node& node) {
  json::ObjectReader r(node, "struct LocalInferenceHuggingFaceSearchRequest", acp_protocol::kCustomRecord);
  LocalInferenceHuggingFaceSearchRequest out;
  out.query = r.required<std::string>("query");
  // Defaulted rather than optional, so that the array form may end after the query.
  out.limit = r.defaulted("limit", std::optional<std::uint64_t>(), &server::read_optional_usize);
  return r.finish(std::move(out));
}

Json LocalInferenceHuggingFaceSearchResponse::to_value() const {
  Json out = Json::object();
  out["models"] = Json::array();
  for (const auto& m : models) out["models"].push_back(m);
  return out;
}

}  // namespace tovan::acp_methods

namespace tovan::acp_methods {

acp_protocol::Error local_inference_not_enabled() {
  return acp_protocol::invalid_params(Json("Local inference not enabled"));
}

}  // namespace tovan::acp_methods

namespace tovan::acp_methods::local_inference {

async::Task<std::expected<LocalInferenceHuggingFaceSearchResponse, acp_protocol::Error>> huggingface_search(
    SharedServerState /*state*/, LocalInferenceHuggingFaceSearchRequest /*request*/) {
  co_return std::unexpected(local_inference_not_enabled());
}

async::Task<std::expected<Json, acp_protocol::Error>> route_huggingface_search(SharedServerState state,
                                                                                   const json::Node& params) {
  auto request = LocalInferenceHuggingFaceSearchRequest::from_json(params);
  if (!request) {
    co_return std::unexpected(acp_protocol::invalid_params(Json(request.error().text())));
  }
  TOVAN_CO_TRY(auto answer, co_await huggingface_search(std::move(state), std::move(*request)));
  co_return answer.to_value();
}

}  // namespace tovan::acp_methods::local_inference
