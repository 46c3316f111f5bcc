/*
 * Sends one request to a provider and returns its answer as a stream. The messages are either lent
 * from the history or built as a repaired copy, then a telemetry span is opened and the provider
 * is called. With native tool calls the live stream is passed on behind a retry wrapper; with the
 * toolshim the answer is collected first and returned as a single item. A failure to open also
 * arrives as a stream, holding just the error, so callers meet errors while reading.
 */
#include "tovan/agent/stream_response.hpp"

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/log_target.hpp>
#include <tovan/agent/reply_telemetry.hpp>
#include <tovan/agent/request_messages.hpp>
#include <tovan/agent/toolshim_augmentation.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/conversation/request_ready.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider/kept_messages.hpp>

namespace tovan::agent {

provider::Task<provider::MessageStreamPtr> stream_response_from_provider(provider::ProviderPtr provider,
                                                                         ProviderRequest request,
                                                                         RequestSource source,
                                                                         toolshim::Tools shim_tools,
                                                                         log::Context parent) {
  std::vector<std::string> fixes;
  const std::vector<conversation::Message>& history = source();
  // A provider that writes its request where the messages lie is given the conversation
  // itself when the repair would leave it as it is: the history is not copied.
  const bool in_place = !request.config.toolshim && dynamic_cast<provider::KeptMessages*>(provider.get()) != nullptr &&
                        conversation::needs_no_repair(history);
  if (in_place) {
    // The request keeps only an address here, so the history has to stay in place and unchanged
    // for as long as the provider may read it.
    request.in_place = &history;
  } else {
    request.messages = request_messages(history, request.config.toolshim, &fixes);
  }
  // Takes over the source and reads it anew on each call, so a remade request reflects the history
  // of that moment. It passes no list for the fixes, so they are logged only for the first build.
  request.remake_messages = [source = std::move(source), toolshim = request.config.toolshim] {
    return request_messages(source(), toolshim);
  };
  for (const auto& fix : fixes) {
    log::debug(parent, kLogTarget, fmt::format("Conversation issue fixed: {}", fix));
  }
  const bool capture = capture_message_content_enabled();
  // A recorded request shows the messages as sent, each run of one kind joined.
  std::vector<conversation::Message> joined;
  if (in_place && capture) joined = conversation::merge_adjacent_messages(history);
  // When the messages are lent and capture is off, this is an empty list: nothing is merged for a
  // span that won't record it.
  const std::vector<conversation::Message>& sent = in_place ? joined : request.messages;
  AnswerTelemetry telemetry{open_provider_request_span(parent, request.session_id.value_or(std::string()),
                                                       provider->get_name(), request.config, sent, capture),
                            capture};
  // Swapping with a temporary frees the memory now, where clear would keep the capacity in the
  // coroutine frame for as long as the answer takes. From here on, sent must not be read.
  std::vector<conversation::Message>().swap(joined);
  request.started = std::chrono::steady_clock::now();
  auto opened = co_await open_provider_stream(provider, request);
  if (!opened) {
    std::vector<std::expected<provider::StreamItem, provider::ProviderError>> refused;
    refused.push_back(std::unexpected(std::move(opened.error())));
    co_return provider::stream_of(std::move(refused));
  }
  // Read out before the request is moved into the retry stream.
  const bool toolshim = request.config.toolshim;
  // A toolshim answer gets blank telemetry here, because its usage and output are recorded below,
  // once the tool calls have been worked out.
  provider::MessageStreamPtr stream =
      first_item_retry_stream(std::move(*opened), provider, std::move(request), toolshim ? AnswerTelemetry{} : telemetry);
  if (!toolshim) {
    co_return stream;
  }
  // Models without native tool calls: the whole answer is read, then its text is
  // searched for tool calls.
  auto collected = co_await provider::collect_stream(std::move(stream));
  std::vector<std::expected<provider::StreamItem, provider::ProviderError>> items;
  if (!collected) {
    items.push_back(std::unexpected(std::move(collected.error())));
  } else {
    // Usage equal to the default counts as none reported and leaves the span without usage
    // attributes.
    if (collected->usage != provider::default_collected_usage()) {
      record_response_attributes(telemetry.span, collected->usage);
    }
    auto augmented = co_await augment_message_with_toolshim(std::move(collected->message), std::move(shim_tools),
                                                            toolshim::ShimContext{});
    // Recorded after the augmentation, so the span shows the message the caller receives, not the
    // raw text.
    if (telemetry.capture) {
      telemetry.span.record("gen_ai.output.messages", output_messages_json(augmented));
    }
    provider::StreamItem item;
    item.message = std::move(augmented).ensure_id();
    item.usage = std::move(collected->usage);
    items.push_back(std::move(item));
  }
  co_return provider::stream_of(std::move(items));
}

}  // namespace tovan::agent
