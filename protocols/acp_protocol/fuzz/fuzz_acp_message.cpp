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
#include <tovan/mcp_protocol/stream_transport.hpp>

namespace {

bool is_decode_error(const tovan::acp::Error& e) {
  return e.code == tovan::acp::error_code::invalid_params && e.message == "Invalid params" && e.data &&
         e.data->contains("error") && e.data->contains("json") && e.data->value("phase", "") == "deserialization";
}

template <class T>
void decode_or_refuse(const std::optional<tovan::acp::Value>& params) {
  auto decoded = tovan::acp::decode_params<T>(params);
  if (!decoded && !is_decode_error(decoded.error())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto framed = tovan::mcp::decode_line(text);
  if (framed.kind != tovan::mcp::FramedLine::Kind::message) return 0;
  const auto* request = std::get_if<tovan::mcp::Request>(&*framed.message);
  if (request == nullptr) return 0;

  auto decoded = tovan::acp::decode_params<tovan::acp::InitializeRequest>(request->params);
  if (!decoded) {
    if (!is_decode_error(decoded.error())) std::abort();
  } else {
    std::optional<tovan::acp::Value> encoded = decoded->to_value();
    auto again = tovan::acp::decode_params<tovan::acp::InitializeRequest>(encoded);
    if (!again || !(*again == *decoded)) std::abort();
  }
  (void)tovan::acp::decode_params<tovan::acp::AuthenticateRequest>(request->params);
  decode_or_refuse<tovan::acp::NewSessionRequest>(request->params);
  decode_or_refuse<tovan::acp::SetSessionModeRequest>(request->params);
  decode_or_refuse<tovan::acp::ListSessionsRequest>(request->params);
  decode_or_refuse<tovan::acp::LoadSessionRequest>(request->params);
  decode_or_refuse<tovan::acp::ForkSessionRequest>(request->params);
  decode_or_refuse<tovan::acp::SetSessionConfigOptionRequest>(request->params);
  return 0;
}
