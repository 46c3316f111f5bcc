// Prompts and steering requests come from the ACP client: any params either fail to
// decode or become a user message, and every item the message keeps is one of the kinds
// a prompt can carry (text or image), never a throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tovan/acp/prompt_message.hpp>
#include <tovan/acp_protocol/params.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>
#include <tovan/json/json.hpp>

namespace {

void check(const tovan::conversation::Message& m) {
  if (m.role != tovan::conversation::Role::User) std::abort();
  for (const auto& item : m.content) {
    if (!std::holds_alternative<tovan::conversation::TextContent>(item) &&
        !std::holds_alternative<tovan::conversation::ImageContent>(item)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tovan::json::parse(text);
  if (!parsed) return 0;
  std::optional<tovan::Json> params = std::move(*parsed);
  if (auto prompt = tovan::acp_protocol::decode_params<tovan::acp_protocol::PromptRequest>(params)) {
    check(tovan::acp::server::prompt_to_message(prompt->prompt));
  }
  if (auto steer = tovan::acp_protocol::decode_params<tovan::acp_protocol::SteerSessionRequest>(params)) {
    check(tovan::acp::server::prompt_to_message(steer->prompt));
  }
  return 0;
}
