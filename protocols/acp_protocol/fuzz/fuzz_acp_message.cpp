// Feeds arbitrary lines to the line framing and the request decoders: whatever a
// request's params decode to must encode to params that decode to the same record, and
// a failure must be the invalid-params error with its three data members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tovan/acp_protocol/initialize.hpp>
#include <tovan/acp_protocol/params.hpp>
#include <tovan/acp_protocol/session_records.hpp>
#include <tovan/mcp/stream_transport.hpp>

namespace {

// The order of the tests matters: data is checked before it is dereferenced, and contains() is
// false for anything but an object, which keeps value() from throwing on one.
bool is_decode_error(const tovan::acp_protocol::Error& e) {
  return e.code == tovan::acp_protocol::error_code::invalid_params && e.message == "Invalid params" && e.data &&
         e.data->contains("error") && e.data->contains("json") && e.data->value("phase", "") == "deserialization";
}

// Checks only how a refusal looks; a successful decode is dropped without a round trip.
template <class T>
void decode_or_refuse(const std::optional<tovan::Json>& params) {
  auto decoded = tovan::acp_protocol::decode_params<T>(params);
  if (!decoded && !is_decode_error(decoded.error())) std::abort();
}

}  // namespace

// Input that does not frame as a request returns early and is no finding; a broken rule ends in
// abort(), which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto framed = tovan::mcp::decode_line(text);
  if (framed.kind != tovan::mcp::FramedLine::Kind::message) return 0;
  const auto* request = std::get_if<tovan::mcp::Request>(&*framed.message);
  if (request == nullptr) return 0;

  // The request's method is not consulted: the same params go to each decoder in turn, so one
  // input can exercise them all.
  auto decoded = tovan::acp_protocol::decode_params<tovan::acp_protocol::InitializeRequest>(request->params);
  if (!decoded) {
    if (!is_decode_error(decoded.error())) std::abort();
  } else {
    std::optional<tovan::Json> encoded = decoded->to_value();
    auto again = tovan::acp_protocol::decode_params<tovan::acp_protocol::InitializeRequest>(encoded);
    // Refusing its own encoding counts as a failure just as a changed record does. The records are
    // compared, not the JSON, so params may be written differently from how they came.
    if (!again || !(*again == *decoded)) std::abort();
  }
  (void)tovan::acp_protocol::decode_params<tovan::acp_protocol::AuthenticateRequest>(request->params);
  decode_or_refuse<tovan::acp_protocol::NewSessionRequest>(request->params);
  decode_or_refuse<tovan::acp_protocol::SetSessionModeRequest>(request->params);
  decode_or_refuse<tovan::acp_protocol::ListSessionsRequest>(request->params);
  decode_or_refuse<tovan::acp_protocol::LoadSessionRequest>(request->params);
  decode_or_refuse<tovan::acp_protocol::ForkSessionRequest>(request->params);
  decode_or_refuse<tovan::acp_protocol::SetSessionConfigOptionRequest>(request->params);
  return 0;
}
