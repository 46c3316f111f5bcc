/*
 * Stands in for the three things a client asks of its host: a model's completion, the current
 * model settings and a user's reply. The provider and the user record each request under a mutex
 * and then return a preset answer, while the settings come from plain fields. A test sets the
 * answers before it makes a call, because they are read without the lock, and takes the mutex to
 * inspect what was recorded.
 */
#pragma once
// Scripted collaborators for the client tests: a provider that answers from a script, a
// user who answers elicitations, and model settings fixed by the test.

#include <mutex>
#include <vector>

#include <tovan/async/runtime.hpp>
#include <tovan/mcp_client/client_handler.hpp>

namespace tovan::mcp_client::testing {

class ScriptedProvider final : public SamplingProvider {
public:
  // Returned for each request, as it isn't used up. An error value here makes sampling fail with
  // that text.
  std::expected<ProviderAnswer, std::string> answer;
  struct Call {
    ModelSettings model;
    std::string system_prompt;
    std::vector<ProviderMessage> messages;
    std::optional<std::string> session_id;
  };
  std::mutex mutex;
  std::vector<Call> calls;

  explicit ScriptedProvider(std::expected<ProviderAnswer, std::string> a) : answer(std::move(a)) {}

  async::Task<std::expected<ProviderAnswer, std::string>> complete(ModelSettings model, std::string system_prompt,
                                                                   std::vector<ProviderMessage> messages,
                                                                   std::optional<std::string> session_id) override {
    {
      // The inner block releases the lock before the coroutine returns, so it covers just the
      // append.
      std::lock_guard lock(mutex);
      calls.push_back(Call{std::move(model), std::move(system_prompt), std::move(messages), std::move(session_id)});
    }
    co_return answer;
  }
};

// Builds an assistant message with a single text part, the least a sampling reply needs in these
// tests.
inline ProviderAnswer text_answer(std::string text, std::string model = "scripted-model") {
  ProviderAnswer a;
  a.message.role = "assistant";
  a.message.content.push_back(ProviderContent{ProviderContent::Kind::text, std::move(text), {}, {}, {}});
  a.model = std::move(model);
  return a;
}

class FixedModels final : public ModelSettingsSource {
public:
  std::optional<std::string> provider = "scripted";
  std::optional<std::string> model = "scripted-model";
  // When set, model_config fails with this text; otherwise it returns the names it was given with
  // an empty JSON object.
  std::optional<std::string> failure;
  std::optional<std::string> active_provider_name() override { return provider; }
  std::optional<std::string> active_model_name() override { return model; }
  std::expected<ModelSettings, std::string> model_config(const std::string& p, const std::string& m) override {
    if (failure) {
      return std::unexpected(*failure);
    }
    return ModelSettings{p, m, Json::object()};
  }
};

class ScriptedUser final : public ActionRequiredManager {
public:
  struct Asked {
    std::string session_id;
    std::string tool_call_request_id;
    std::string message;
    Json schema;
  };
  std::mutex mutex;
  std::vector<Asked> asked;
  // Accepts with a filled-in form by default; a test can assign another action or an error before
  // the call.
  std::expected<ElicitationAnswer, std::string> answer =
      ElicitationAnswer{"accept", Json{{"name", "Ada"}}};

  // The time limit is unnamed and ignored: the answer comes at once, so this user never times out.
  async::Task<std::expected<ElicitationAnswer, std::string>> request_and_wait(std::string session_id,
                                                                              std::string tool_call_request_id,
                                                                              std::string message, Json schema,
                                                                              std::chrono::seconds) override {
    {
      std::lock_guard lock(mutex);
      asked.push_back(
          Asked{std::move(session_id), std::move(tool_call_request_id), std::move(message), std::move(schema)});
    }
    co_return answer;
  }
};

}  // namespace tovan::mcp_client::testing
