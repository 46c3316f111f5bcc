#pragma once
// The loopback server's answer as the Anthropic Messages API streams it.

#include <cstdint>
#include <string>
#include <string_view>

#include "tovan/loopback/server.hpp"

namespace tovan::loopback {

struct AnthropicUsage {
  std::uint64_t input = 10;
  std::uint64_t output = 3;
};

// One short text answer in the Anthropic Messages event stream, from `model` as the API
// names it; `message_extra` is written into the opening message before its usage
// (",\"input_transformations\":[...]").
inline Reply anthropic_answer(std::string_view text, std::string_view model = "claude-x", AnthropicUsage usage = {},
                              std::string_view message_extra = {}) {
  return Reply::sse({
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"model\":\"" +
          std::string(model) + "\"" + std::string(message_extra) + ",\"usage\":{\"input_tokens\":" +
          std::to_string(usage.input) + ",\"output_tokens\":1}}}\n\n",
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":"
      "\"text\",\"text\":\"\"}}\n\n",
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
      "\"text_delta\",\"text\":\"" + std::string(text) + "\"}}\n\n",
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n",
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":"
      "{\"output_tokens\":" + std::to_string(usage.output) + "}}\n\n",
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
  });
}

}  // namespace tovan::loopback
