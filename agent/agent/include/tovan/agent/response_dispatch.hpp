#pragma once
// An answer's tool requests made ready to run: names the model got slightly wrong
// repaired, text arguments converted to the types the tool's schema declares, the tool's
// metadata copied onto the request's tool_meta, requests for tools the turn did not offer turned into
// error calls, repeated ids dropped. The message kept and shown loses what is not meant
// for the user; requests the client runs itself stay in it but are not run here.
//
//   auto ready = prepare_response_for_dispatch(answer, turn_tools, shim_tools, thinking_shown);
//   for (auto& request : ready.to_run) { ... }

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/conversation/message.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/provider/tool_definition.hpp>

namespace tovan::agent {

inline constexpr std::string_view kExternalDispatchMetaKey = "tovan.external_dispatch";

// One tool of a turn, as the name repair sees it.
struct AdvertisedTool {
  std::string name;
  std::optional<std::string> extension;  // from the tool's "tovan_extension" metadata
};

// The offered tool whose name the model meant, when no tool has exactly the name called
// and exactly one other name answers to it ("functions." prefix, "." for "__",
// extension-qualified forms); none leaves the name as called.
[[nodiscard]] std::optional<std::string> repaired_tool_name(std::string_view called,
                                                            std::span<const AdvertisedTool> tools);

// Text arguments converted to the "number", "integer" or "boolean" types of their property
// schemas; none when there are no arguments or the schema has no "properties" object.
[[nodiscard]] std::optional<conversation::Json> coerce_arguments_to_schema(
    const std::optional<conversation::Json>& arguments, const conversation::Json& schema);

struct DispatchReady {
  std::vector<conversation::ToolRequest> to_run;
  conversation::Message message;
};

// `drop_thinking`: thinking already shown this turn is left out of an answer that still
// has requests. Never fails.
[[nodiscard]] DispatchReady prepare_response_for_dispatch(const conversation::Message& response,
                                                          const std::vector<mcp::Tool>& tools,
                                                          const std::vector<provider::ToolDefinition>& shim_tools,
                                                          bool drop_thinking);

}  // namespace tovan::agent
