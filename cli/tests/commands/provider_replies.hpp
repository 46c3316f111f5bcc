#pragma once
// What the provider program tests share: a vendor's answer in its own stream framing, and
// the posts a loopback server received.
#include <string>
#include <string_view>
#include <vector>

#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {

// One short text answer in the Anthropic Messages event stream.
inline loopback::Reply anthropic_answer(std::string_view text) {
  return loopback::Reply::sse({
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"model\":\"claude-x\","
      "\"usage\":{\"input_tokens\":10,\"output_tokens\":1}}}\n\n",
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":"
      "\"text\",\"text\":\"\"}}\n\n",
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
      "\"text_delta\",\"text\":\"" + std::string(text) + "\"}}\n\n",
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n",
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":"
      "{\"output_tokens\":3}}\n\n",
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
  });
}

// The POST requests of `server`, in arrival order (model listings and other GETs left out).
inline std::vector<loopback::RecordedRequest> posts_of(const loopback::Server& server) {
  std::vector<loopback::RecordedRequest> out;
  for (const auto& r : server.requests()) {
    if (r.method == "POST") out.push_back(r);
  }
  return out;
}

}  // namespace tovan::cli::testing
