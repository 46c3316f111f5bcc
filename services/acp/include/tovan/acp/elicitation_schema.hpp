#pragma once
// The JSON of an "elicitation/create" form request and of the client's answer: the
// extension's requested schema read into the form schema a client can show (unknown
// members dropped, property names sorted), and the client's result read into an answer.

#include <expected>
#include <string>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/action_required/action_required_manager.hpp>

namespace tovan::acp::server::elicitation {

// The form schema as it is sent, or the reason the schema cannot be one.
[[nodiscard]] std::expected<Json, std::string> decode_form_schema(const Json& requested);

// The answer a client result stands for: accept with its content (names sorted), decline,
// cancel; an action outside the three is cancel. A result without a string action, or a
// content value other than a string, number, boolean or list of strings, does not decode.
[[nodiscard]] std::expected<action_required::ElicitationAnswer, std::string> answer_from_result(const Json& result);

}  // namespace tovan::acp::server::elicitation
