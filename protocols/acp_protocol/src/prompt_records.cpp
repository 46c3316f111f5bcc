/*
 * Reads the requests that prompt or steer a session, keeping the prompt as a JSON array, and
 * writes prompt results, session updates and steering replies as JSON.
 */
#include "tovan/acp_protocol/prompt_records.hpp"

#include "tovan/acp_protocol/params.hpp"

namespace tovan::acp_protocol {

json::Result<PromptRequest> PromptRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct PromptRequest");
  PromptRequest out;
  out.session_id = r.required<std::string>("sessionId");
  out.prompt = r.required("prompt", json::array_value);
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

// A missing prompt becomes an empty array here, while PromptRequest requires one. The expected run
// id has no fallback.
json::Result<SteerSessionRequest> SteerSessionRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct SteerSessionRequest", kCustomRecord);
  SteerSessionRequest out;
  out.session_id = r.required<std::string>("sessionId");
  out.prompt = r.defaulted("prompt", Json::array(), json::array_value);
  out.expected_run_id = r.required<std::string>("expectedRunId");
  return r.finish(std::move(out));
}

Json PromptUsage::to_value() const {
  Json out = Json::object();
  out["totalTokens"] = total_tokens;
  out["inputTokens"] = input_tokens;
  out["outputTokens"] = output_tokens;
  return out;
}

Json PromptResponse::to_value() const {
  Json out = Json::object();
  out["stopReason"] = stop_reason;
  if (usage) out["usage"] = usage->to_value();
  return out;
}

// Callable only on an rvalue, because it moves the id and the update out instead of copying a
// possibly large update. Do not read the record afterwards.
Json SessionUpdate::to_value() && {
  Json out = Json::object();
  out["sessionId"] = std::move(session_id);
  out["update"] = std::move(update);
  return out;
}

Json SteerSessionResponse::to_value() const {
  Json out = Json::object();
  out["runId"] = run_id;
  out["messageId"] = message_id;
  return out;
}

}  // namespace tovan::acp_protocol
