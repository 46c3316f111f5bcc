/*
 * Decides how one assistant answer gets its tool requests and what becomes of the text that
 * described them. apply_tool_shim builds an interpreter from the settings, runs the augmentation
 * on a copy of the message, and falls back to cleaning the original if either step fails. The
 * cheap text scans run first, so the interpreter is asked just when they and the message itself
 * yield no call.
 */
#include <algorithm>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/toolshim/toolshim.hpp"

namespace tovan::toolshim {
namespace {

using conversation::Message;

bool has_tool_request(const Message& message) {
  return std::any_of(message.content.begin(), message.content.end(), [](const conversation::MessageContent& c) {
    return std::holds_alternative<conversation::ToolRequest>(c);
  });
}

}  // namespace

// The interpreter and the tools are held by reference across a co_await, so both must outlive the
// task; apply_tool_shim keeps them in its own coroutine frame.
Task<std::expected<Message, ProviderError>> augment_message_with_tool_calls(ShimInterpreter& interpreter,
                                                                           Message message, const Tools& tools) {
  if (tools.empty()) co_return message;
  std::string text = message.as_concat_text();
  if (base::trim_whitespace(text).empty()) co_return message;
  auto inline_calls = parse_token_tool_calls(text, tools);
  // This flag outranks calls found in the same answer: none of them is added, and the token
  // sections are still removed.
  if (inline_calls.unresolved_code_call) co_return strip_token_sections(std::move(message));
  if (!inline_calls.calls.empty()) {
    co_return append_tool_requests(strip_token_sections(std::move(message)), inline_calls.calls);
  }
  auto json_calls = scan_json_tool_calls(text, tools);
  if (!json_calls.empty()) co_return append_tool_requests(drop_json_call_text(std::move(message)), json_calls);
  if (has_tool_request(message)) co_return scrub_tool_call_markup(std::move(message));
  TOVAN_CO_TRY(auto asked, co_await interpreter.tool_calls_for_text(text, tools));
  if (asked.empty()) co_return scrub_tool_call_markup(std::move(message));
  // Scrubbing after appending is fine because it edits text parts and leaves the new requests in
  // place.
  co_return scrub_tool_call_markup(append_tool_requests(std::move(message), asked));
}

std::expected<std::unique_ptr<ShimInterpreter>, ProviderError> make_interpreter(const ShimContext& ctx) {
  TOVAN_TRY(auto backend, select_backend(ctx));
  if (backend == ShimBackend::Ollama) {
    TOVAN_TRY(auto ollama, OllamaShimInterpreter::from_config(ctx));
    return std::make_unique<OllamaShimInterpreter>(std::move(ollama));
  }
  TOVAN_TRY(auto model, local_model_name(ctx));
  return std::make_unique<LocalShimInterpreter>(std::move(model), ctx);
}

Task<Message> apply_tool_shim(Message message, Tools tools, ShimContext ctx, std::string_view log_target) {
  auto interpreter = make_interpreter(ctx);
  std::optional<ProviderError> failure;
  if (!interpreter) {
    failure = std::move(interpreter.error());
  } else {
    // The interpreter works on a copy: a failure gives back the answer as it came, cleaned.
    auto augmented = co_await augment_message_with_tool_calls(**interpreter, message, tools);
    if (augmented) co_return std::move(*augmented);
    failure = std::move(augmented.error());
  }
  // Both ways to get here have set failure: no interpreter could be made, or the augmentation
  // returned an error.
  provider::log_event(provider::LogLevel::Warn, log_target,
                      "Toolshim augmentation failed, skipping tool augmentation: " + failure->display());
  co_return scrub_tool_call_markup(std::move(message));
}

}  // namespace tovan::toolshim
