/*
 * Turns the JSON params of three session methods into records, and a cancel record back into JSON.
 * Each reader names its struct, takes a required "sessionId" and an optional "_meta", and ends
 * with `finish`, which yields the record or the failure and so must come last.
 */
#include "tovan/acp_protocol/session_records.hpp"

namespace tovan::acp {

json::Result<CancelNotification> CancelNotification::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CancelNotification");
  CancelNotification out;
  out.session_id = r.required<std::string>("sessionId");
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

Value CancelNotification::to_value() const {
  Value out = Value::object();
  out["sessionId"] = session_id;
  // An absent "_meta" is left out, not written as null.
  if (meta) out["_meta"] = *meta;
  return out;
}

json::Result<CloseSessionRequest> CloseSessionRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CloseSessionRequest");
  CloseSessionRequest out;
  out.session_id = r.required<std::string>("sessionId");
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

json::Result<DeleteSessionRequest> DeleteSessionRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct DeleteSessionRequest");
  DeleteSessionRequest out;
  out.session_id = r.required<std::string>("sessionId");
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

}  // namespace tovan::acp
