#include "tovan/agent/toolshim_augmentation.hpp"

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/toolshim/extraction.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

std::string joined_text(const conversation::Message& message) {
  std::string text;
  bool first = true;
  for (const auto& item : message.content) {
    if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
      if (!first) {
        text += '\n';
      }
      text += t->text;
      first = false;
    }
  }
  return text;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

bool has_tool_request(const conversation::Message& message) {
  return std::any_of(message.content.begin(), message.content.end(), [](const conversation::MessageContent& c) {
    return std::holds_alternative<conversation::ToolRequest>(c);
  });
}

}  // namespace

provider::Task<std::expected<conversation::Message, provider::ProviderError>> augment_message_with_tool_calls(
    toolshim::ShimInterpreter& interpreter, conversation::Message message, const toolshim::Tools& tools) {
  if (tools.empty()) {
    co_return message;
  }
  std::string text = joined_text(message);
  if (blank(text)) {
    co_return message;
  }
  auto inline_calls = toolshim::parse_token_tool_calls(text, tools);
  if (inline_calls.unresolved_code_call) {
    co_return toolshim::strip_token_sections(std::move(message));
  }
  if (!inline_calls.calls.empty()) {
    co_return toolshim::append_tool_requests(toolshim::strip_token_sections(std::move(message)), inline_calls.calls);
  }
  auto json_calls = toolshim::scan_json_tool_calls(text, tools);
  if (!json_calls.empty()) {
    co_return toolshim::append_tool_requests(toolshim::drop_json_call_text(std::move(message)), json_calls);
  }
  if (has_tool_request(message)) {
    co_return toolshim::scrub_tool_call_markup(std::move(message));
  }
  TOVAN_CO_TRY(auto asked, co_await interpreter.tool_calls_for_text(text, tools));
  if (asked.empty()) {
    co_return toolshim::scrub_tool_call_markup(std::move(message));
  }
  co_return toolshim::scrub_tool_call_markup(toolshim::append_tool_requests(std::move(message), asked));
}

provider::Task<conversation::Message> augment_message_with_toolshim(conversation::Message message,
                                                                    toolshim::Tools tools,
                                                                    toolshim::ShimContext context) {
  std::optional<provider::ProviderError> failure;
  auto backend = toolshim::select_backend(context);
  std::unique_ptr<toolshim::ShimInterpreter> interpreter;
  if (!backend) {
    failure = backend.error();
  } else if (*backend == toolshim::ShimBackend::Local) {
    auto model = toolshim::local_model_name(context);
    if (!model) {
      failure = model.error();
    } else {
      interpreter = std::make_unique<toolshim::LocalShimInterpreter>(*model, context);
    }
  } else {
    auto ollama = toolshim::OllamaShimInterpreter::from_config(context);
    if (!ollama) {
      failure = ollama.error();
    } else {
      interpreter = std::make_unique<toolshim::OllamaShimInterpreter>(std::move(*ollama));
    }
  }
  if (interpreter) {
    auto augmented = co_await augment_message_with_tool_calls(*interpreter, message, tools);
    if (augmented) {
      co_return std::move(*augmented);
    }
    failure = augmented.error();
  }
  log::warn(kReplyPartsLogTarget,
            fmt::format("Toolshim augmentation failed, skipping tool augmentation: {}", failure->display()));
  co_return toolshim::scrub_tool_call_markup(std::move(message));
}

}  // namespace tovan::agent
