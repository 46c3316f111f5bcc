/*
 * Stands in for a model in tests: the test queues messages or errors, the code under test calls
 * complete(), and the test then reads back what was asked. Each call takes the oldest queued
 * answer. One mutex guards both the script and the record, so pushing, calling and reading may
 * happen on different threads.
 */
#pragma once
// A provider whose complete() answers from a script, recording each request with the
// session id current during the call.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/provider/provider.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::context_mgmt::testing {

// The tool definitions passed to complete() are not kept here. session_id is empty when no session
// was current.
struct SentRequest {
  provider::ModelConfig config;
  std::string system;
  std::vector<conversation::Message> messages;
  std::optional<std::string> session_id;
};

class ScriptedCompletion : public provider::Provider {
public:
  using Answer = std::expected<provider::CompletedMessage, provider::ProviderError>;

  void push(conversation::Message m, conversation::Usage usage = {}) {
    std::lock_guard lock(mutex_);
    provider::ProviderUsage u;
    u.usage = usage;
    script_.push_back(provider::CompletedMessage{std::move(m), u});
  }
  void push_error(provider::ProviderError e) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::unexpected(std::move(e)));
  }
  std::vector<SentRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Read without the mutex, so set it before calls start.
  bool skip_retry = false;

  std::string_view get_name() const override { return "scripted"; }
  bool skip_stream_retry() const override { return skip_retry; }
  provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig&, std::string, std::vector<conversation::Message>,
      std::vector<provider::ToolDefinition>) override {
    co_return std::unexpected(provider::ProviderError::execution_error("stream is not scripted"));
  }
  provider::Task<provider::ProviderResult<provider::CompletedMessage>> complete(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition>) override {
    // This error is the answer unless the script has an entry; the request is recorded either way.
    Answer answer = std::unexpected(provider::ProviderError::execution_error("script exhausted"));
    {
      std::lock_guard lock(mutex_);
      // The config is copied because the parameter is only a reference, while the record outlives
      // the call.
      sent_.push_back({config, system, messages, session_context::current_session_id()});
      if (!script_.empty()) {
        answer = std::move(script_.front());
        script_.pop_front();
      }
    }
    co_return answer;
  }

private:
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<SentRequest> sent_;
};

}  // namespace tovan::context_mgmt::testing
