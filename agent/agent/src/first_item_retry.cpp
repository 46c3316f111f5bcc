/*
 * Opens a provider's message stream and wraps it so that a transient failure before the first item
 * is retried by opening the stream anew. Once an item has reached the caller, an error is passed
 * on, since a restart would repeat output. On the way through, each item has its missing timing
 * values filled in and is then recorded in the telemetry span. The wrapper keeps the provider and
 * the request because every retry goes through open_provider_stream again, which may use up parts
 * of the request.
 */
#include "tovan/agent/first_item_retry.hpp"

#include "model_not_found_help.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/agent/reply_telemetry.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider/kept_messages.hpp>
#include <tovan/session_context/session_context.hpp>

namespace tovan::agent {
namespace {

using Item = std::optional<std::expected<provider::StreamItem, provider::ProviderError>>;

// Just the exact value "true" turns the waiting off; the retries themselves still happen.
bool skip_backoff() {
  const char* v = std::getenv("TOVAN_PROVIDER_SKIP_BACKOFF");
  return v && std::string_view(v) == "true";
}

class FirstItemRetryStream : public provider::MessageStream {
public:
  FirstItemRetryStream(provider::MessageStreamPtr opened, provider::ProviderPtr provider, ProviderRequest request,
                       AnswerTelemetry telemetry)
      : current_(std::move(opened)),
        provider_(std::move(provider)),
        request_(std::move(request)),
        telemetry_(std::move(telemetry)) {}

  // An empty item or an error is final: after either, further calls return empty without touching
  // the inner stream. Timing is completed before observe so that the span receives the filled-in
  // values.
  provider::Task<Item> next() override {
    if (ended_) {
      co_return std::nullopt;
    }
    if (!first_seen_) {
      first_seen_ = true;
      Item first = co_await first_item();
      if (!first || !*first) {
        ended_ = true;
      }
      complete_timing(first);
      observe(first);
      co_return first;
    }
    Item item = co_await current_->next();
    if (!item || !*item) {
      ended_ = true;
    }
    complete_timing(item);
    observe(item);
    co_return item;
  }

  // Values the provider reported stay; the rest are measured from the request's start.
  void complete_timing(Item& item) {
    if (!item || !*item) {
      return;
    }
    provider::StreamItem& piece = **item;
    // Remembers when the first real content arrived. System notifications do not count, and
    // neither does a message without content.
    if (!first_content_ && piece.message) {
      for (const auto& content : piece.message->content) {
        if (!std::holds_alternative<conversation::SystemNotificationContent>(content)) {
          first_content_ = std::chrono::steady_clock::now();
          break;
        }
      }
    }
    if (!piece.usage) {
      return;
    }
    // Truncates to whole milliseconds, so 1.9 ms gives 1, and maps negative spans to 0, which
    // would otherwise wrap to a huge unsigned number.
    auto whole_ms = [](std::chrono::steady_clock::duration d) -> std::uint64_t {
      return d <= std::chrono::steady_clock::duration::zero()
                 ? 0
                 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    auto& timing = piece.usage->timing;
    if (!timing) {
      timing.emplace();
    }
    // For a request started at 0 ms with content at 250 ms and usage at 900 ms, this yields 250
    // and 900. The start is not reset by retries, so failed attempts and their delays are
    // included.
    if (!timing->time_to_first_token_ms && first_content_) {
      timing->time_to_first_token_ms = whole_ms(*first_content_ - request_.started);
    }
    if (!timing->elapsed_ms) {
      timing->elapsed_ms = whole_ms(std::chrono::steady_clock::now() - request_.started);
    }
  }

private:
  // Response attributes per usage record; the answer's messages are recorded once it ends.
  void observe(const Item& item) {
    if (!telemetry_.span.is_enabled()) {
      return;
    }
    // Clean end: the collected answer is written once. After an error it is discarded instead, so
    // the span carries no partial answer.
    if (!item) {
      if (output_) {
        telemetry_.span.record("gen_ai.output.messages", output_messages_json(*output_));
        output_.reset();
      }
      return;
    }
    if (!*item) {
      output_.reset();
      return;
    }
    if ((*item)->usage) {
      record_response_attributes(telemetry_.span, *(*item)->usage);
    }
    if (telemetry_.capture && (*item)->message) {
      accumulate_output_message(output_, *(*item)->message);
    }
  }

  // With max_retries at 3, up to four streams are read: the opened one and three reopened ones;
  // the fourth failure goes to the caller.
  provider::Task<Item> first_item() {
    if (provider::skips_stream_retry(*provider_)) {
      co_return co_await current_->next();
    }
    provider::RetryConfig config = provider_->retry_config();
    // Overrides the provider's own setting, so this loop repeats transient errors alone.
    config.transient_only = true;
    std::uint64_t attempt = 0;
    while (true) {
      Item item = co_await current_->next();
      // An empty stream is passed on like a real item; ending without output is not a failure to
      // retry.
      if (!item || *item) {
        co_return item;
      }
      provider::ProviderError error = std::move(item->error());
      if (!provider::should_retry(error, config.transient_only) || attempt >= config.max_retries) {
        co_return Item(std::unexpected(std::move(error)));
      }
      ++attempt;
      std::chrono::nanoseconds delay = config.delay_for_attempt(attempt);
      // A delay named by the provider with its rate limit takes precedence over the computed
      // backoff.
      if (error.kind == provider::ProviderErrorKind::RateLimitExceeded && error.retry_delay) {
        delay = *error.retry_delay;
      }
      log::warn(kReplyPartsLogTarget,
                fmt::format("Provider stream failed before its first item, retrying ({}/{}): {}", attempt,
                            config.max_retries, error.display()));
      if (!skip_backoff()) {
        co_await async::sleep_for(delay);
      }
      auto reopened = co_await open_provider_stream(provider_, request_);
      // A failed reopening ends the retries at once, even if attempts remain.
      if (!reopened) {
        co_return Item(std::unexpected(std::move(reopened.error())));
      }
      current_ = std::move(*reopened);
    }
  }

  provider::MessageStreamPtr current_;
  provider::ProviderPtr provider_;
  ProviderRequest request_;
  AnswerTelemetry telemetry_;
  std::optional<conversation::Message> output_;
  std::optional<std::chrono::steady_clock::time_point> first_content_;
  bool first_seen_ = false;
  bool ended_ = false;
};

}  // namespace

namespace {

// The provider's call for this attempt: the conversation in place, or messages of its own.
provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> opening_of(const provider::ProviderPtr& provider,
                                                                                ProviderRequest& request) {
  // The exchange clears the pointer, so the in-place conversation serves one attempt at most and a
  // later one sends messages, even if this provider cannot use it.
  if (const auto* in_place = std::exchange(request.in_place, nullptr)) {
    if (auto* kept = dynamic_cast<provider::KeptMessages*>(provider.get())) {
      return kept->stream_kept(request.config, request.system, *in_place, request.offered_tools());
    }
  }
  std::vector<conversation::Message> messages;
  // With a way to remake them, the messages are moved out for the first attempt and built again
  // for later ones. Without it they are copied, so the request still has them for a retry.
  if (request.remake_messages) {
    messages = request.messages.empty() ? request.remake_messages() : std::move(request.messages);
    // A moved-from vector has no guaranteed content; clearing it makes the empty() test reliable
    // on the next attempt.
    request.messages.clear();
  } else {
    messages = request.messages;
  }
  return provider->stream(request.config, request.system, std::move(messages), request.offered_tools());
}

}  // namespace

// Changes the request, so a caller that wants to retry must pass the same object again. An opening
// failure goes through the model-not-found help before it is returned.
provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> open_provider_stream(
    const provider::ProviderPtr& provider, ProviderRequest& request) {
  // The two lines frame the wait for the provider to take the request, not the answer.
  TOVAN_LOG_DEBUG(kReplyPartsLogTarget, "WAITING_LLM_STREAM_START");
  auto opening = opening_of(provider, request);
  provider::ProviderResult<provider::MessageStreamPtr> opened;
  if (request.session_id) {
    opened = co_await session_context::with_session_id(request.session_id, std::move(opening));
  } else {
    opened = co_await std::move(opening);
  }
  TOVAN_LOG_DEBUG(kReplyPartsLogTarget, "WAITING_LLM_STREAM_END");
  if (opened) co_return opened;
  provider::ProviderError failed = std::move(opened.error());
  auto helped = enhance_model_not_found_error(std::move(failed), provider, request.config.toolshim);
  co_return std::unexpected(co_await std::move(helped));
}

// Takes a stream that is already open; the request is kept for reopening and for its start time.
provider::MessageStreamPtr first_item_retry_stream(provider::MessageStreamPtr opened, provider::ProviderPtr provider,
                                                   ProviderRequest request, AnswerTelemetry telemetry) {
  return std::make_unique<FirstItemRetryStream>(std::move(opened), std::move(provider), std::move(request),
                                                std::move(telemetry));
}

}  // namespace tovan::agent
