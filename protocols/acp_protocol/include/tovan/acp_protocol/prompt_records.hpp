#pragma once
// Records of a prompt turn: the prompt and its answer, the updates it sends, and
// steering a running one.

#include <cstdint>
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

// The session's token counts an answered prompt reports.
struct PromptUsage {
  std::int64_t total_tokens = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  [[nodiscard]] Json to_value() const;  // {"totalTokens", "inputTokens", "outputTokens"}
};

// The answer to "session/prompt": why the turn stopped ("end_turn", "max_tokens",
// "max_turn_requests", "refusal", "cancelled") and the session's counts once it has them.
struct PromptResponse {
  std::string stop_reason;
  std::optional<PromptUsage> usage;
  [[nodiscard]] Json to_value() const;  // {"stopReason", "usage"?}
};

// The params of "session/update" and "_tovan/unstable/session/update": one update of a
// session, whose "sessionUpdate" names its kind.
struct SessionUpdate {
  std::string session_id;
  Json update;
  [[nodiscard]] Json to_value() &&;  // {"sessionId", "update"}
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
