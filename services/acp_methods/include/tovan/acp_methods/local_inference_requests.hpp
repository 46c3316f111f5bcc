#pragma once
// The parameters of the local-inference methods other than the Hugging Face search.
// The router decodes them before the handlers refuse (local inference is not available
// here), so undecodable parameters are answered with the decoder's text.

#include <optional>
#include <string_view>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/json/json.hpp>

namespace tovan::acp_methods::local_inference {

// Decodes the parameters of `method` into its request record: none when the method is no
// local-inference method of this list, else -32602 with the decoder's text, or the
// refusal "Local inference not enabled".
[[nodiscard]] std::optional<acp_protocol::Error> refuse_request(std::string_view method, const json::Node& params);

// The settings record of the settings update, read and dropped.
[[nodiscard]] json::Result<void> check_model_settings(const json::Node& node);

}  // namespace tovan::acp_methods::local_inference
