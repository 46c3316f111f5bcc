// Feeds arbitrary bytes to the message decoder and the stdio line framing, then checks
// that whatever decodes encodes back to something that decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tovan/mcp/client.hpp>
#include <tovan/mcp/json_rpc.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/mcp/stream_transport.hpp>

namespace {

// Reads the value as T and, if that works, converts it back. The result is dropped: a refusal is a
// normal outcome, and only a crash counts.
template <class T>
void try_record(const tovan::Json& v) {
  if (auto r = tovan::mcp::read_record<T>(v)) {
    (void)r->to_value();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto framed = tovan::mcp::decode_line(text);
  // Input that does not frame as a message is a normal result, not a finding.
  if (framed.kind != tovan::mcp::FramedLine::Kind::message) {
    return 0;
  }
  const auto& message = *framed.message;
  auto again = tovan::mcp::decode_message(tovan::mcp::encode(message));
  // Aborting is what makes the fuzzer report a message that changed on its round trip.
  if (!again || !(*again == message)) {
    std::abort();
  }
  // Points into the decoded message, so it is valid only while framed lives. It stays null when a
  // request or notification has no params.
  const tovan::Json* payload = nullptr;
  if (auto* r = std::get_if<tovan::mcp::Response>(&message)) {
    payload = &r->result;
  } else if (auto* q = std::get_if<tovan::mcp::Request>(&message); q && q->params) {
    payload = &*q->params;
  } else if (auto* n = std::get_if<tovan::mcp::Notification>(&message); n && n->params) {
    payload = &*n->params;
  }
  // The payload is tried as each record type whatever the method says, so mismatched shapes reach
  // the readers too.
  if (payload != nullptr) {
    using namespace tovan::mcp;
    try_record<InitializeResult>(*payload);
    try_record<ListToolsResult>(*payload);
    try_record<ListResourcesResult>(*payload);
    // This reader also needs a protocol version, so it cannot go through try_record.
    if (auto found = read_discovery(*payload, std::string(protocol_version::input_required))) {
      (void)found->to_value();
    }
    try_record<CallToolResult>(*payload);
    try_record<ReadResourceResult>(*payload);
    try_record<GetPromptResult>(*payload);
    try_record<CreateMessageParams>(*payload);
    try_record<ElicitRequestParams>(*payload);
    try_record<ProgressNotification>(*payload);
    try_record<CancelledNotification>(*payload);
  }
  return 0;
}
