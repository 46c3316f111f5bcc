/*
 * Turns error codes and failure details into Error values. make_error takes its message from
 * standard_message, while the two helpers after it pack their details into the data and pass that
 * to invalid_params or internal_error.
 */
#include "tovan/acp_protocol/errors.hpp"

namespace tovan::acp_protocol {

// A code outside the list still gets a text, so make_error accepts any int.
std::string_view standard_message(int code) {
  switch (code) {
    case error_code::parse_error: return "Parse error";
    case error_code::invalid_request: return "Invalid request";
    case error_code::method_not_found: return "Method not found";
    case error_code::invalid_params: return "Invalid params";
    case error_code::internal_error: return "Internal error";
    case error_code::auth_required: return "Authentication required";
    case error_code::resource_not_found: return "Resource not found";
    case error_code::request_cancelled: return "Request cancelled";
    default: return "Unknown error";
  }
}

Error make_error(int code, std::optional<Json> data) {
  return Error{code, std::string(standard_message(code)), std::move(data)};
}

// Absent params show up as a JSON null under "json", so the data has the same three keys either
// way.
Error params_decode_error(std::string_view decoder_text, const std::optional<Json>& params) {
  Json data = Json::object();
  data["error"] = std::string(decoder_text);
  data["json"] = params ? *params : Json();
  data["phase"] = "deserialization";
  return invalid_params(std::move(data));
}

// The data is a single string: context "load" and cause "no file" give "load: no file".
Error internal_error_with_context(std::string_view context, std::string_view cause) {
  std::string text(context);
  text += ": ";
  text += cause;
  return internal_error(Json(std::move(text)));
}

}  // namespace tovan::acp_protocol
