/*
 * Chains the stages that turn a response body into messages: lines, chat completions, the
 * tool-call watcher, then the log. Each stage takes over the one before it. The log sits
 * outermost, so it sees the tool requests made from text, as the reader does.
 */
#include "tovan/ollama/ollama_stream.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/wire_formats/openai_stream.hpp"

namespace tovan::ollama {

std::string stall_text(std::uint64_t seconds) {
  return fmt::format(
      "Ollama stream stalled: no data received for {}s. This may indicate the model is overwhelmed by the request "
      "payload. Try a smaller model, reduce the number of tools, or increase the timeout via OLLAMA_STREAM_TIMEOUT, "
      "TOVAN_STREAM_TIMEOUT, or OLLAMA_TIMEOUT in your config.",
      seconds);
}

provider::MessageStreamPtr stream_ollama_response(http::HttpResponse response, provider::RequestLog log,
                                                  std::uint64_t stall_timeout_secs) {
  // Past ten years the wait is unlimited in practice; the cap keeps the clock from overflowing.
  constexpr std::uint64_t kLongest = 10ull * 365 * 24 * 3600;
  // The cap is 315360000 seconds. The stall text below still names the configured number, so a
  // setting of 7 reads "7s".
  const auto stall = std::chrono::seconds(std::min(stall_timeout_secs, kLongest));
  auto lines = openai_compatible::body_lines(std::move(response), stall, stall_text(stall_timeout_secs));
  auto parsed = wire_formats::openai::response_to_streaming_message(std::move(lines));
  return openai_compatible::logged_stream(xml_tool_call_stream(std::move(parsed)), std::move(log));
}

}  // namespace tovan::ollama
