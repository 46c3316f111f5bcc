/*
 * Scripted answers wait in a queue that push and push_error fill and complete empties from the
 * front. Each complete call is also stored as a SentRequest, which a test reads back through sent.
 * One mutex guards both lists, so calls may come from several threads. tool_call_message builds an
 * assistant message with one tool request to put into the script.
 */
#pragma once
// A provider for these tests: complete() answers with the next scripted message (or
// error) and records what it was sent and the session id current during the call.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/provider/provider.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::tool_pipeline::testing {

struct SentRequest {
  provider::ModelConfig config;
  std::string system;
  std::vector<conversation::Message> messages;
  std::vector<provider::ToolDefinition> tools;
  std::optional<std::string> session_id;
};

class RecordingProvider : public provider::Provider {
public:
  using Answer = std::expected<provider::CompletedMessage, provider::ProviderError>;

  void push(conversation::Message message, provider::ProviderUsage usage = {}) {
    std::lock_guard lock(mutex_);
    script_.push_back(provider::CompletedMessage{std::move(message), std::move(usage)});
  }
  void push_error(provider::ProviderError error) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::unexpected(std::move(error)));
  }
  // Returns a copy made under the lock, so a test can inspect it while further calls are recorded.
  std::vector<SentRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Not guarded by the mutex, so set it before the provider is in use.
  bool skip_retry = false;

  std::string_view get_name() const override { return "recording"; }
  bool skip_stream_retry() const override { return skip_retry; }
  provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig&, std::string, std::vector<conversation::Message>,
      std::vector<provider::ToolDefinition>) override {
    // Streaming always fails; only complete follows the script.
    co_return std::unexpected(provider::ProviderError::execution_error("stream is not scripted"));
  }
  provider::Task<provider::ProviderResult<provider::CompletedMessage>> complete(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override {
    // The answer when the script is empty: an error, not a wait.
    Answer answer = std::unexpected(provider::ProviderError::execution_error("script exhausted"));
    {
      std::lock_guard lock(mutex_);
      // Recorded before the script is consulted, so calls that end in an error are listed too. The
      // session id is read here because it belongs to the context of the running call.
      sent_.push_back({config, system, messages, tools, session_context::current_session_id()});
      if (!script_.empty()) {
        answer = std::move(script_.front());
        script_.pop_front();
      }
    }
    co_return answer;
  }

private:
  // Mutable so that the const method sent can lock it.
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<SentRequest> sent_;
};

inline conversation::Message tool_call_message(std::string id, std::string name, conversation::Json args) {
  conversation::CallToolRequestParams call;
  call.name = std::move(name);
  call.arguments = std::move(args);
  return conversation::Message::assistant().with_content(conversation::tool_request_content(std::move(id), call));
}

}  // namespace tovan::tool_pipeline::testing
