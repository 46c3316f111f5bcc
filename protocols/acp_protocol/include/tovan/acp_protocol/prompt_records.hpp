#pragma once
// Records of a prompt turn: the prompt itself and steering a running one.

#include <optional>
#include <string>

#include <tovan/json/json.hpp>

#include "tovan/acp_protocol/errors.hpp"

namespace tovan::acp_protocol {

namespace method {
inline constexpr std::string_view session_prompt = "session/prompt";
inline constexpr std::string_view session_update = "session/update";
inline constexpr std::string_view request_permission = "session/request_permission";
inline constexpr std::string_view tovan_session_update = "_tovan/unstable/session/update";
inline constexpr std::string_view session_steer = "_tovan/unstable/session/steer";
}  // namespace method

// "session/prompt": one user turn. The content items stay JSON; the conversion into a
// message keeps what it can represent.
struct PromptRequest {
  std::string session_id;
  Json prompt = Json::array();
  std::optional<Json> meta;

  static json::Result<PromptRequest> from_json(const json::Node& node);  // "struct PromptRequest"
};

// "_tovan/unstable/session/steer": a further user message for the running turn.
struct SteerSessionRequest {
  std::string session_id;
  Json prompt = Json::array();
  std::string expected_run_id;

  static json::Result<SteerSessionRequest> from_json(const json::Node& node);  // "struct SteerSessionRequest"
};

struct SteerSessionResponse {
  std::string run_id;
  std::string message_id;
  [[nodiscard]] Json to_value() const;
};

}  // namespace tovan::acp_protocol
