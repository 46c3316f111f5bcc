#pragma once
// A provider answer stream that asks the provider again when its stream fails before
// the first item (rate limit, server or network error), with back-off; a failure after
// the first item is passed on and ends the stream. Usage records get their timing
// (time to first content, elapsed) where the provider left it out.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tovan/log/context.hpp>
#include <tovan/provider/provider.hpp>

namespace tovan::agent {

struct ProviderRequest {
  provider::ModelConfig config;
  std::string system;
  std::vector<conversation::Message> messages;
  std::vector<provider::ToolDefinition> tools;
  // When set, the tools sent instead of `tools`: a list many requests share.
  std::shared_ptr<const std::vector<provider::ToolDefinition>> shared_tools;
  // Just before the first provider call: the base of the answer's timing.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // The session the request is made for; the provider's client tells the service.
  std::optional<std::string> session_id;
  // Makes `messages` again for another attempt. With it, the first attempt hands the
  // provider the messages themselves rather than a copy of a history that may be long.
  std::function<std::vector<conversation::Message>()> remake_messages;
  // The conversation itself, for a provider that writes its request where the messages
  // lie (`provider::KeptMessages`) when the repair would leave it as it is; the first
  // attempt only.
  const std::vector<conversation::Message>* in_place = nullptr;

  [[nodiscard]] const std::vector<provider::ToolDefinition>& offered_tools() const {
    return shared_tools ? *shared_tools : tools;
  }
};

// Where the answer's response attributes go: the request's span, and whether the
// answer's messages may be recorded there.
struct AnswerTelemetry {
  log::Span span;
  bool capture = false;
};

// Opens the provider's stream for `request`, inside its session when it names one. A
// request that can remake its messages gives them up to the provider.
provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> open_provider_stream(
    const provider::ProviderPtr& provider, ProviderRequest& request);

// Wraps the stream the provider already opened for `request`.
provider::MessageStreamPtr first_item_retry_stream(provider::MessageStreamPtr opened, provider::ProviderPtr provider,
                                                   ProviderRequest request, AnswerTelemetry telemetry = {});

}  // namespace tovan::agent
