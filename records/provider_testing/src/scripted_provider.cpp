/*
 * Plays back scripted provider answers for tests. The push methods reduce each form of answer to
 * one ScriptedAnswer and queue it under the mutex; stream() records its request, takes the front
 * answer and turns it into a start error, a plain stream or a HeldStream that pauses once. Script,
 * records and hook share that mutex. An answer must be queued before the call that is to use it,
 * since an empty script fails at once instead of waiting.
 */
#include "tovan/provider_testing/scripted_provider.hpp"

#include <utility>

#include <tovan/async/timer.hpp>

#include "tovan/async/task.hpp"

namespace tovan::provider_testing {
namespace {

// The scripted items, one of them only after a wait.
class HeldStream final : public provider::MessageStream {
public:
  // `held` counts from zero: 1 pauses before the second item, and the number of items pauses
  // before the end. A larger value is never reached, so such a stream does not wait.
  HeldStream(std::vector<std::expected<StreamItem, ProviderError>> items, std::size_t held,
             std::chrono::milliseconds hold)
      : items_(std::move(items)), held_(held), hold_(hold) {}

  async::Task<std::optional<std::expected<StreamItem, ProviderError>>> next() override {
    if (next_ == held_ && !waited_) {
      // Set before the wait: if the wait is cut short, next_ is unchanged and a further call goes
      // on to the item instead of waiting again.
      waited_ = true;
      co_await async::sleep_for(hold_);
    }
    if (next_ >= items_.size()) {
      co_return std::nullopt;
    }
    // Moves the item out and steps on, so each is handed over once.
    co_return std::move(items_[next_++]);
  }

private:
  std::vector<std::expected<StreamItem, ProviderError>> items_;
  std::size_t held_;
  std::chrono::milliseconds hold_;
  std::size_t next_ = 0;
  bool waited_ = false;
};

}  // namespace

provider::ProviderUsage usage_of(std::string model, int input, int output) {
  provider::ProviderUsage u;
  u.model = std::move(model);
  u.usage.input_tokens = input;
  u.usage.output_tokens = output;
  // Derived here so the three counts agree: 3 in and 4 out give 7.
  u.usage.total_tokens = input + output;
  return u;
}

StreamItem text_item(std::string text, std::optional<std::string> message_id) {
  StreamItem item;
  auto m = Message::assistant().with_text(std::move(text));
  m.id = std::move(message_id);
  item.message = std::move(m);
  return item;
}

StreamItem usage_item(provider::ProviderUsage usage) {
  StreamItem item;
  item.usage = std::move(usage);
  return item;
}

// Text comes first in the message, and an empty text adds no content; the calls follow in their
// given order.
StreamItem tool_call_item(std::vector<ToolCallSpec> calls, std::string text) {
  auto m = Message::assistant();
  if (!text.empty()) {
    m = std::move(m).with_text(std::move(text));
  }
  for (auto& c : calls) {
    conversation::CallToolRequestParams params;
    params.name = std::move(c.name);
    params.arguments = std::move(c.arguments);
    m = std::move(m).with_content(conversation::tool_request_content(std::move(c.id), std::move(params)));
  }
  StreamItem item;
  item.message = std::move(m);
  return item;
}

ScriptedProvider::ScriptedProvider(std::string name, std::uint64_t context_limit)
    : name_(std::move(name)), context_limit_(context_limit) {}

void ScriptedProvider::push(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

void ScriptedProvider::push_items(std::vector<std::expected<StreamItem, ProviderError>> items) {
  // `hold` keeps its default of zero, which makes stream() choose the plain stream.
  push(ScriptedAnswer{std::move(items), std::nullopt});
}

void ScriptedProvider::push_text(std::string text, std::optional<provider::ProviderUsage> usage) {
  auto item = text_item(std::move(text));
  item.usage = std::move(usage);
  push_items({std::move(item)});
}

void ScriptedProvider::push_message(Message message, provider::ProviderUsage usage) {
  StreamItem item;
  item.message = std::move(message);
  item.usage = std::move(usage);
  push_items({std::move(item)});
}

void ScriptedProvider::push_tool_calls(std::vector<ToolCallSpec> calls, std::string text) {
  push_items({tool_call_item(std::move(calls), std::move(text))});
}

void ScriptedProvider::push_error(ProviderError error) { push_items({std::unexpected(std::move(error))}); }

void ScriptedProvider::push_refusal(ProviderError error) {
  // The items stay empty because stream() looks at start_error first and would never reach them.
  push(ScriptedAnswer{{}, std::move(error)});
}

void ScriptedProvider::push_held(std::vector<std::expected<StreamItem, ProviderError>> items, std::size_t held,
                                 std::chrono::milliseconds hold) {
  push(ScriptedAnswer{std::move(items), std::nullopt, hold, held});
}

void ScriptedProvider::push_empty() { push_items({}); }

std::vector<RecordedRequest> ScriptedProvider::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedProvider::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t ScriptedProvider::answers_left() const {
  std::lock_guard lock(mutex_);
  return script_.size();
}

void ScriptedProvider::set_request_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  request_hook_ = std::move(hook);
}

async::Task<provider::ProviderResult<provider::MessageStreamPtr>> ScriptedProvider::stream(
    const provider::ModelConfig& config, std::string system, std::vector<Message> messages,
    std::vector<provider::ToolDefinition> tools) {
  std::optional<ScriptedAnswer> answer;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the script is looked at, so refused calls and calls past the end count too.
    // `config` comes by reference and is copied here, so the caller must keep it alive until then.
    requests_.push_back(RecordedRequest{config, std::move(system), std::move(messages), std::move(tools)});
    if (request_hook_) {
      // mutex_ is held here and is not recursive: a hook must not call requests(), push() or
      // another locking method of this provider.
      request_hook_();
    }
    if (!script_.empty()) {
      // Moved to a local, so the answer serves one call and the rest runs without the lock.
      answer = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (!answer) {
    co_return std::unexpected(ProviderError::execution_error("no scripted answer left"));
  }
  if (answer->start_error) {
    co_return std::unexpected(std::move(*answer->start_error));
  }
  if (answer->hold.count() > 0) {
    provider::MessageStreamPtr held = std::make_unique<HeldStream>(std::move(answer->items), answer->held, answer->hold);
    co_return held;
  }
  co_return provider::stream_of(std::move(answer->items));
}

async::Task<std::uint64_t> ScriptedProvider::fetch_context_limit(std::string, std::optional<std::uint64_t> known) {
  // A limit the caller already knows wins over the constructor's value; the model name plays no
  // part.
  co_return known.value_or(context_limit_);
}

}  // namespace tovan::provider_testing
