/*
 * Checks that a given provider and model can really answer, by sending one short request and
 * looking at the first item of the reply stream. test_provider_configuration builds the model
 * settings and the provider, picks the tools to offer and runs first_item under a fixed session
 * id. An error on the way comes back as the function's own error, so success means that at least
 * one item arrived intact.
 */
#include "tovan/configure/provider_test.hpp"

#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/provider/message_stream.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/session_context/session_context.hpp>
#include <tovan/reply_stream/tool_definitions.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

using provider::ProviderError;
using provider::ProviderResult;

constexpr const char* kSystem = "You are an AI agent called tovan. You use tools of connected extensions to solve problems.";

// The request and its first item, as one task so that it runs under the test's session id.
async::Task<ProviderResult<bool>> first_item(provider::ProviderPtr provider, provider::ModelConfig model,
                                                        std::vector<provider::ToolDefinition> tools) {
  std::vector<conversation::Message> messages{
      conversation::Message::user().with_text("What is the weather like in San Francisco today?")};
  TOVAN_CO_TRY(auto stream, co_await provider->stream(model, kSystem, std::move(messages), std::move(tools)));
  // Three outcomes are kept apart: true when an item arrived, false when the stream ended before
  // giving one, and an error when opening the stream or reading its first item failed. Nothing
  // after the first item is read.
  auto item = co_await stream->next();
  if (!item) co_return false;
  if (!*item) co_return std::unexpected(std::move(item->error()));
  co_return true;
}

}  // namespace

mcp::Tool weather_tool() {
  return mcp::Tool::described("get_weather", "Get current temperature for a given location.",
                              Json{{"type", "object"},
                                         {"required", Json::array({"location"})},
                                         {"properties", {{"location", {{"type", "string"}}}}}},
                              Json{{"title", "Get weather"},
                                         {"readOnlyHint", true},
                                         {"destructiveHint", false},
                                         {"idempotentHint", false},
                                         {"openWorldHint", false}});
}

async::Task<Result<void>> test_provider_configuration(std::string provider_name, std::string model_name,
                                                                 bool toolshim,
                                                                 std::optional<std::string> toolshim_model) {
  auto model = config::model::new_for_provider(config::Config::global(), provider_name, std::move(model_name));
  if (!model) co_return std::unexpected(Error(model.error().message()));
  // The check needs one item and not a full answer, so a small limit keeps the request short.
  model->max_tokens = 50;
  model->toolshim = toolshim;
  model->toolshim_model = std::move(toolshim_model);
  TOVAN_CO_TRY(auto created, co_await provider_registry::init::create(provider_name, {}));
  std::vector<mcp::Tool> offered;
  // With toolshim on, the definitions are built from an empty list. Otherwise the weather tool is
  // offered, and the question in first_item gives the model a reason to call it.
  if (!toolshim) offered.push_back(weather_tool());
  auto tools = reply_stream::tool_definitions(offered);
  auto answered = co_await session_context::with_session_id(
      std::string("test-session-id"), first_item(std::move(created), std::move(*model), std::move(tools)));
  if (!answered) co_return std::unexpected(Error(answered.error().display()));
  // A stream that ends without an item is not an error to first_item, so it is turned into one
  // here.
  if (!*answered) co_return std::unexpected(Error("Provider test stream returned no events"));
  co_return Result<void>{};
}

}  // namespace tovan::configure
