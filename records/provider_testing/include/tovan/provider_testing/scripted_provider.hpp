#pragma once
// A provider for tests: each call of stream() replays the next scripted answer and
// records the request it was given. Thread-safe; an exhausted script answers with an
// execution error so a test that asks once too often fails visibly.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::provider_testing {

using conversation::Message;
using provider::ProviderError;
using provider::StreamItem;

// One scripted answer: either the stream's items, or a failure to start the stream (a
// refusal of the request itself, as an HTTP status before any stream).
struct ScriptedAnswer {
  std::vector<std::expected<StreamItem, ProviderError>> items;
  std::optional<ProviderError> start_error;
  // A slow or stalled provider: the stream holds item `held` back (the end of the stream
  // when it equals the number of items) for `hold`; a cancelled caller stops the wait.
  std::chrono::milliseconds hold{0};
  std::size_t held = 0;
};

// Longer than any test runs: a provider that never answers.
inline constexpr std::chrono::milliseconds kHang = std::chrono::hours(24);

// What one stream() call was sent.
struct RecordedRequest {
  provider::ModelConfig config;
  std::string system;
  std::vector<Message> messages;
  std::vector<provider::ToolDefinition> tools;
};

// Builders of the usual answers.
provider::ProviderUsage usage_of(std::string model, int input, int output);
StreamItem text_item(std::string text, std::optional<std::string> message_id = std::nullopt);
StreamItem usage_item(provider::ProviderUsage usage);
// An assistant message holding one tool request per (id, tool name, arguments).
struct ToolCallSpec {
  std::string id;
  std::string name;
  conversation::Json arguments = conversation::Json::object();
};
StreamItem tool_call_item(std::vector<ToolCallSpec> calls, std::string text = {});

class ScriptedProvider : public provider::Provider, public provider::AgentSession {
public:
  explicit ScriptedProvider(std::string name = "scripted", std::uint64_t context_limit = 128'000);

  void push(ScriptedAnswer answer);
  // One answer of the given items, the last carrying usage when `usage` is set.
  void push_items(std::vector<std::expected<StreamItem, ProviderError>> items);
  void push_text(std::string text, std::optional<provider::ProviderUsage> usage = std::nullopt);
  // One answer of a single item carrying `message` and `usage`.
  void push_message(Message message, provider::ProviderUsage usage = {});
  void push_tool_calls(std::vector<ToolCallSpec> calls, std::string text = {});
  void push_error(ProviderError error);    // the stream fails as its first item
  void push_refusal(ProviderError error);  // the request is refused before any stream opens
  // The items, with item `held` (or the end) coming only after `hold`.
  void push_held(std::vector<std::expected<StreamItem, ProviderError>> items, std::size_t held,
                 std::chrono::milliseconds hold = kHang);
  void push_empty();                     // a stream that ends without any item

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  [[nodiscard]] std::size_t answers_left() const;

  // Runs on the caller's thread at each stream() call, under the provider's lock: lets a
  // test record what was current during the call (a session id, say).
  void set_request_hook(std::function<void()> hook);
  // Makes the provider an agent of its own that must not be asked twice; a plain provider
  // (no agent session) otherwise.
  void set_skip_stream_retry(bool skip) { skip_stream_retry_ = skip; }

  [[nodiscard]] std::string_view get_name() const override { return name_; }
  provider::AgentSession* agent_session() override { return skip_stream_retry_ ? this : nullptr; }
  [[nodiscard]] bool skip_stream_retry() const override { return skip_stream_retry_; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;

private:
  std::string name_;
  std::uint64_t context_limit_;
  std::atomic<bool> skip_stream_retry_ = false;
  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> script_;
  std::vector<RecordedRequest> requests_;
  std::function<void()> request_hook_;
};

}  // namespace tovan::provider_testing
