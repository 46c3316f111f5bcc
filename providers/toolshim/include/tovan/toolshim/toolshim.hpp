#pragma once
// The tool shim: lets models without native tool calls use tools. Each complete
// assistant answer passes through apply_tool_shim, which turns tool calls written in the
// text into tool requests (special tokens, JSON objects, else an interpreter model on
// an Ollama server or the "local" provider). It never fails: errors are logged and the
// message comes back cleaned.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/provider.hpp"
#include "tovan/provider/provider_error.hpp"
#include "tovan/toolshim/extraction.hpp"
#include "tovan/toolshim/log_target.hpp"

namespace tovan::toolshim {

using provider::ProviderError;
using async::Task;

enum class ShimBackend { Ollama, Local };

// What the shim reads of its surroundings. Unset members use this process's environment
// and the global configuration store.
struct ShimContext {
  // TOVAN_TOOLSHIM_BACKEND, TOVAN_TOOLSHIM_MODEL and TOVAN_TOOLSHIM_OLLAMA_MODEL.
  const os::Environment* environment = nullptr;
  // A text setting of the configuration store (LOCAL_LLM_MODEL, OLLAMA_HOST); nothing for
  // any failure, not found included.
  std::function<std::optional<std::string>(std::string_view key)> config_text;
  // The model settings of an interpreter (settings and their overrides applied).
  std::function<std::expected<provider::ModelConfig, std::string>(std::string_view provider, std::string model)>
      model_config;
  // The provider named "local", made for these settings.
  std::function<Task<std::expected<provider::ProviderPtr, std::string>>(const provider::ModelConfig&)> local_provider;

  [[nodiscard]] const os::Environment& env() const;
  [[nodiscard]] std::optional<std::string> config(std::string_view key) const;
  [[nodiscard]] std::expected<provider::ModelConfig, std::string> interpreter_settings(std::string_view provider_name,
                                                                                      std::string model) const;
};

inline constexpr std::string_view kShimInstructionsOllama =
    "If there is detectable JSON-formatted tool requests, write them into valid JSON tool calls in the following format:\n"
    "{{\n"
    "  \"tool_calls\": [\n"
    "    {{\n"
    "      \"name\": \"tool_name\",\n"
    "      \"arguments\": {{\n"
    "        \"param1\": \"value1\",\n"
    "        \"param2\": \"value2\"\n"
    "      }}\n"
    "    }}\n"
    "  ]\n"
    "}}\n"
    "\n"
    "Otherwise, if no JSON tool requests are provided, use the no-op tool:\n"
    "{{\n"
    "  \"tool_calls\": [\n"
    "    {{\n"
    "    \"name\": \"noop\",\n"
    "      \"arguments\": {{\n"
    "      }}\n"
    "    }}]\n"
    "}}\n";

inline constexpr std::string_view kShimInstructionsLocal =
    "If there is detectable JSON-formatted tool requests, write them into valid JSON tool calls in the following format:\n"
    "{{\n"
    "    \"tool_calls\": [\n"
    "        {{\n"
    "            \"name\": \"tool_name\",\n"
    "            \"arguments\": {{\n"
    "                \"param1\": \"value1\",\n"
    "                \"param2\": \"value2\"\n"
    "            }}\n"
    "        }}\n"
    "    ]\n"
    "}}\n"
    "\n"
    "Otherwise, if no JSON tool requests are provided, use the no-op tool:\n"
    "{{\n"
    "    \"tool_calls\": [\n"
    "        {{\n"
    "        \"name\": \"noop\",\n"
    "            \"arguments\": {{\n"
    "            }}\n"
    "        }}]\n"
    "}}\n";

// The "format" schema of the Ollama request.
Json shim_format_schema();

std::expected<ShimBackend, ProviderError> select_backend(const ShimContext& ctx);
std::expected<std::string, ProviderError> local_model_name(const ShimContext& ctx);

class ShimInterpreter {
public:
  virtual ~ShimInterpreter() = default;
  virtual Task<std::expected<std::vector<ShimToolCall>, ProviderError>> tool_calls_for_text(std::string text,
                                                                                            const Tools& tools) = 0;
};

class OllamaShimInterpreter final : public ShimInterpreter {
public:
  static std::expected<OllamaShimInterpreter, ProviderError> from_config(const ShimContext& ctx);
  Task<std::expected<std::vector<ShimToolCall>, ProviderError>> tool_calls_for_text(std::string text,
                                                                                    const Tools& tools) override;
  [[nodiscard]] const std::string& base_url() const { return base_url_; }

private:
  OllamaShimInterpreter(http::HttpClientPtr client, std::string base_url, ShimContext ctx)
      : client_(std::move(client)), base_url_(std::move(base_url)), ctx_(std::move(ctx)) {}
  http::HttpClientPtr client_;
  std::string base_url_;
  ShimContext ctx_;
};

class LocalShimInterpreter final : public ShimInterpreter {
public:
  LocalShimInterpreter(std::string model, ShimContext ctx) : model_(std::move(model)), ctx_(std::move(ctx)) {}
  Task<std::expected<std::vector<ShimToolCall>, ProviderError>> tool_calls_for_text(std::string text,
                                                                                    const Tools& tools) override;

private:
  std::string model_;
  ShimContext ctx_;
};

std::vector<ShimToolCall> parse_structured_answer(const Json& answer);
// One tool request per call with a fresh id, after the existing content; "noop" is dropped.
conversation::Message append_tool_requests(conversation::Message message, const std::vector<ShimToolCall>& calls);

// The first rule that applies decides: no tools or no text: unchanged; markup in the
// text; JSON calls in the text; requests already present; else the interpreter.
Task<std::expected<conversation::Message, ProviderError>> augment_message_with_tool_calls(ShimInterpreter& interpreter,
                                                                                         conversation::Message message,
                                                                                         const Tools& tools);

// The interpreter the settings choose: an Ollama server or the "local" provider.
std::expected<std::unique_ptr<ShimInterpreter>, ProviderError> make_interpreter(const ShimContext& ctx);

// On any failure the message comes back without added requests but with its tool-call
// text removed, and the failure is logged under the caller's target.
Task<conversation::Message> apply_tool_shim(conversation::Message message, Tools tools, ShimContext ctx = {},
                                            std::string_view log_target = kLogTarget);

}  // namespace tovan::toolshim
