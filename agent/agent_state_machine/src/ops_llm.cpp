/*
 * Sends the model requests of the state machine through the agent's own request path and ties each
 * answer to the tools offered for it. stream converts its tool definitions and hands over to
 * stream_tools, which adds the tool listing to unclaimed calls, sends the request and wraps the
 * resulting stream. The wrapper repairs tool names and records the offered names on assistant
 * messages as they pass.
 */
#include "tovan/agent_state_machine/ops_llm.hpp"

#include <algorithm>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/stream_response.hpp>
#include <tovan/agent/turn_tools.hpp>
#include <tovan/extension_manager/tool_metadata.hpp>
#include <tovan/reply_stream/tool_definitions.hpp>
#include <tovan/session_context/session_context.hpp>

namespace tovan::agent_state_machine {
namespace {

using conversation::Json;
using conversation::ToolRequest;
using conversation::ToolResponse;

// Sorting comes first because std::unique drops only neighbouring duplicates: b, a, b becomes a,
// b.
std::vector<std::string> sorted_unique_names(const std::vector<std::string>& names) {
  std::vector<std::string> out = names;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The model is told which tools exist wherever it called one that nobody claimed.
void append_available_tools(std::vector<conversation::Message>& messages, const std::string& listing) {
  for (auto& message : messages) {
    for (auto& item : message.content) {
      auto* response = std::get_if<ToolResponse>(&item);
      // Only a successful result has content to extend, and the mark in its metadata tells an
      // unclaimed call from others. The messages changed are the request's own copy, so the
      // listing is not written into the caller's history.
      if (!response || !response->tool_result || !response->metadata || !response->metadata->is_object() ||
          !response->metadata->contains(kUnclaimedToolMark)) {
        continue;
      }
      response->tool_result->content.push_back(conversation::TextContent{"Available tools: [" + listing + "]."});
    }
  }
}

// Passes the inner stream through item by item, changing messages in place. It owns the tool list
// and the names, since it outlives the call that made it.
class AdvertisedToolsStream final : public provider::MessageStream {
public:
  AdvertisedToolsStream(provider::MessageStreamPtr inner, std::vector<agent::AdvertisedTool> tools, Json names)
      : inner_(std::move(inner)), tools_(std::move(tools)), names_(std::move(names)) {}

  provider::Task<std::optional<std::expected<provider::StreamItem, provider::ProviderError>>> next() override {
    auto item = co_await inner_->next();
    // The end of the stream, an error and an item without a message all go on unchanged.
    if (item && *item && (*item)->message) {
      conversation::Message& message = *(*item)->message;
      for (auto& content : message.content) {
        auto* request = std::get_if<ToolRequest>(&content);
        if (!request || !request->tool_call) {
          continue;
        }
        // A name for which no repair is found stays as the model wrote it.
        if (auto repaired = agent::repaired_tool_name(request->tool_call->name, tools_)) {
          request->tool_call->name = std::move(*repaired);
        }
      }
      if (message.role == conversation::Role::Assistant) {
        auto& operations = message.metadata.operations;
        if (!operations) {
          operations.emplace();
        }
        // Only this operation's entry is touched; those of other operations on the message remain.
        // An entry that is not an object is replaced, as keys can be set only on an object.
        Json& entry = (*operations)[std::string(sm::kLlmOperationName)];
        if (!entry.is_object()) {
          entry = Json::object();
        }
        // Copied, not moved: a stream can deliver several assistant messages, and each needs the
        // full list.
        entry[std::string(kAdvertisedToolsKey)] = names_;
      }
    }
    co_return item;
  }

private:
  provider::MessageStreamPtr inner_;
  std::vector<agent::AdvertisedTool> tools_;
  Json names_;
};

// The agent's request path, shared with the reply loop; the provider's refusal arrives
// as the stream's item.
provider::Task<provider::MessageStreamPtr> send_request(provider::ProviderPtr inner, provider::ModelConfig config,
                                                        std::string system, std::vector<conversation::Message> messages,
                                                        std::vector<mcp::Tool> tools) {
  // The shim settings are read here, before config is moved into the request below.
  agent::ToolShimPrompt shim =
      agent::apply_tool_shim_prompt(reply_stream::tool_definitions(tools), std::move(system), config.toolshim);
  std::optional<std::string> session_id = session_context::current_session_id();
  // An empty id is treated like a missing one, so the request does not carry a blank session.
  if (session_id && session_id->empty()) session_id.reset();
  agent::ProviderRequest request{std::move(config), std::move(shim.prompt), {}, std::move(shim.tools)};
  request.session_id = std::move(session_id);
  // Kept with the answer's stream, for a second attempt to be made from.
  auto owned = std::make_shared<const std::vector<conversation::Message>>(std::move(messages));
  // The lambda shares ownership of the messages, so the reference it returns stays valid for as
  // long as the source is kept.
  agent::RequestSource source = [owned]() -> const std::vector<conversation::Message>& { return *owned; };
  co_return co_await agent::stream_response_from_provider(std::move(inner), std::move(request), std::move(source),
                                                   std::move(shim.shim_tools), log::Context{});
}

}  // namespace

provider::Task<std::uint64_t> LlmOperationProvider::fetch_context_limit(std::string model,
                                                                         std::optional<std::uint64_t> known) {
  co_return co_await inner_->fetch_context_limit(std::move(model), known);
}

provider::Task<provider::ModelInfo> LlmOperationProvider::model_info(std::string model) {
  co_return co_await inner_->model_info(std::move(model));
}

provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> LlmOperationProvider::stream(
    const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
    std::vector<provider::ToolDefinition> tools) {
  // Only name, description and schema are carried over, as a definition offers no more here.
  std::vector<mcp::Tool> records;
  records.reserve(tools.size());
  for (auto& definition : tools) {
    mcp::Tool tool;
    tool.name = std::move(definition.name);
    tool.description = std::move(definition.description);
    tool.input_schema = std::move(definition.input_schema);
    records.push_back(std::move(tool));
  }
  co_return co_await stream_tools(config, std::move(system), std::move(messages), std::move(records));
}

provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> LlmOperationProvider::stream_tools(
    const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
    std::vector<mcp::Tool> tools) {
  // Both lists are taken before the tools are moved into the request. The names are later sorted
  // for the listing, while the advertised tools keep their given order for name repair.
  std::vector<std::string> names;
  std::vector<agent::AdvertisedTool> advertised;
  for (const auto& tool : tools) {
    names.push_back(tool.name);
    advertised.push_back({tool.name, extension_manager::extension_name_from_meta(tool)});
  }
  std::vector<std::string> unique = sorted_unique_names(names);
  std::string listing;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    // Built before the names are moved into the JSON array below. For the tools b and a it reads
    // "a, b".
    listing += (i ? ", " : "") + unique[i];
  }
  append_available_tools(messages, listing);
  Json advertised_names = Json::array();
  for (auto& name : unique) {
    advertised_names.push_back(std::move(name));
  }
  provider::ModelConfig copy = config;
  provider::MessageStreamPtr sent =
      co_await send_request(inner_, std::move(copy), std::move(system), std::move(messages), std::move(tools));
  provider::MessageStreamPtr wrapped =
      std::make_unique<AdvertisedToolsStream>(std::move(sent), std::move(advertised), std::move(advertised_names));
  // Returning a stream does not mean that the provider accepted the request; a refusal shows up
  // when the stream is read.
  co_return std::move(wrapped);
}

sm::InferencePtr make_llm_operation(provider::ModelConfig config, provider::ProviderPtr provider,
                                    sm::InferencePreparerPtr preparer) {
  // The provider is wrapped before the inference operation gets it, so every request of that
  // operation takes the path above.
  auto wrapped = std::make_shared<LlmOperationProvider>(std::move(provider));
  return sm::make_llm_inference_operation(std::move(config), std::move(wrapped), std::move(preparer));
}

}  // namespace tovan::agent_state_machine
