/*
 * Asks the API which models it offers and turns the answer into sorted ids or a typed error.
 * models_endpoint fetches and parses the body, then model_ids_from reads it, using
 * from_error_object when the body carries an error. The kind of error matters to
 * fetch_supported_models, which falls back to a declared list only for EndpointNotFound.
 */
#include <algorithm>


#include "tovan/anthropic/anthropic_provider.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"

namespace tovan::anthropic {

using provider::ProviderError;

namespace {

// Reads each field only if it is a string, so a malformed error still gives a usable result: a
// bare string becomes a failed request saying "unknown error". An object with type
// "overloaded_error" and message "busy" becomes a server error saying "busy".
ProviderError from_error_object(const Json& error) {
  std::string message = "unknown error";
  if (error.is_object()) {
    if (auto it = error.find("message"); it != error.end() && it->is_string()) message = it->get<std::string>();
  }
  std::string type;
  if (error.is_object()) {
    if (auto it = error.find("type"); it != error.end() && it->is_string()) type = it->get<std::string>();
  }
  if (type == "authentication_error" || type == "permission_error") return ProviderError::authentication(message);
  if (type == "rate_limit_error") return ProviderError::rate_limit_exceeded(message);
  if (type == "billing_error") return ProviderError::credits_exhausted(message);
  if (type == "api_error" || type == "overloaded_error") return ProviderError::server_error(message);
  return ProviderError::request_failed(message);
}

}  // namespace

ProviderResult<std::vector<std::string>> model_ids_from(const Json& body) {
  if (body.is_object()) {
    // The error is looked at before the data, so a body holding both counts as a failure. A null
    // "error" is treated as absent.
    if (auto e = body.find("error"); e != body.end() && !e->is_null()) return std::unexpected(from_error_object(*e));
    if (auto data = body.find("data"); data != body.end() && data->is_array()) {
      std::vector<std::string> ids;
      for (const auto& m : *data) {
        // Entries that are not objects or lack a string id are skipped without failing the
        // listing; an empty array gives an empty list, not an error.
        if (!m.is_object()) continue;
        if (auto id = m.find("id"); id != m.end() && id->is_string()) ids.push_back(id->get<std::string>());
      }
      std::stable_sort(ids.begin(), ids.end());
      return ids;
    }
  }
  return std::unexpected(ProviderError::request_failed("response is not a models payload (missing 'data' array)"));
}

Task<ProviderResult<std::vector<std::string>>> AnthropicProvider::models_endpoint() const {
  TOVAN_CO_TRY(auto response, co_await client_.api_get(client_.request("v1/models")));
  // Handled before handle_response so that a 404 becomes EndpointNotFound, the kind that permits
  // the predefined list.
  if (response.status == 404) {
    auto text = co_await http::read_body_text(response);
    // With exceptions turned off, a body that does not parse yields a discarded value. That is not
    // an object, so an unreadable or non-JSON answer ends at the generic message below.
    auto parsed = Json::parse(text.value_or(""), nullptr, false);
    if (parsed.is_object()) {
      if (auto e = parsed.find("error"); e != parsed.end() && e->is_object()) {
        if (auto m = e->find("message"); m != e->end() && m->is_string()) {
          co_return std::unexpected(ProviderError::endpoint_not_found(m->get<std::string>()));
        }
      }
    }
    co_return std::unexpected(ProviderError::endpoint_not_found("models endpoint not found"));
  }
  TOVAN_CO_TRY(auto ok, co_await http::handle_response(std::move(response)));
  auto text = co_await http::read_body_limited(ok, http::kMaxResponseBodyBytes);
  // The reader's text already says "Failed to read response body: " and why.
  if (!text) co_return std::unexpected(ProviderError::network_error(text.error().details));
  std::string error;
  auto parsed = provider::parse_strict(*text, &error);
  // A body that is not JSON also counts as a missing endpoint and permits the fallback. Valid JSON
  // without a "data" array does not: model_ids_from reports that as a failed request.
  if (!parsed) co_return std::unexpected(ProviderError::endpoint_not_found("Response body is not valid JSON: " + error));
  co_return model_ids_from(*parsed);
}

}  // namespace tovan::anthropic
