/*
 * Prepares the set of tools a turn offers the model. prepare_turn_tools drives it:
 * shaped_turn_tools lists the tools and gets a set, through shared_turn_tools or straight from
 * build_turn_tools, which checks names, shapes the list and derives the provider definitions. The
 * agent then keeps that set, and in SmartApprove mode the tools' read-only hints go to the
 * permission inspector first. Agent::list_tools returns the unshaped listing, and
 * apply_tool_shim_prompt describes tools in the prompt text instead of passing them as
 * definitions.
 */
#include "tovan/agent/turn_tools.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/base/text.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/extension_manager/tool_filter.hpp>
#include <tovan/extension_manager/tool_metadata.hpp>
#include <tovan/log/log.hpp>
#include <tovan/model_facing/model_facing.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/reply_stream/tool_definitions.hpp>
#include "tovan/base/try.hpp"
#include "shared_turn_tools.hpp"

namespace tovan::agent {
namespace {

// A missing or non-object outputSchema is reported as "unknown", so the sentence is complete for
// every tool.
std::string return_schema_text(const mcp::Tool& tool) {
  std::string text = "The successful return schema of this tool is:\n";
  const Json* schema = nullptr;
  if (tool.value.is_object()) {
    auto it = tool.value.find("outputSchema");
    if (it != tool.value.end() && it->is_object()) {
      schema = &*it;
    }
  }
  text += schema ? schema->dump() : std::string("unknown");
  return text;
}

// Looks for a string at _meta.ui.resourceUri, checking the type at each level because a tool's
// JSON may have any shape there; the string's content is not examined.
bool has_app_resource(const mcp::Tool& tool) {
  if (!tool.value.is_object()) {
    return false;
  }
  auto meta = tool.value.find("_meta");
  if (meta == tool.value.end() || !meta->is_object()) {
    return false;
  }
  auto ui = meta->find("ui");
  if (ui == meta->end() || !ui->is_object()) {
    return false;
  }
  auto uri = ui->find("resourceUri");
  return uri != ui->end() && uri->is_string();
}

// True only for tools whose owning extension is a registered platform extension with
// unprefixed_tools set; a tool without a recorded owner counts as false. The owner's name is
// normalized before the registry lookup.
bool keeps_own_names(const mcp::Tool& tool) {
  auto owner = extension_manager::extension_name_from_meta(tool);
  if (!owner) {
    return false;
  }
  auto entry = extension_manager::find_platform_extension(extension::normalize_extension_name(*owner));
  return entry && entry->unprefixed_tools;
}

constexpr std::string_view kShimInstruction =
    "\n\nBreak down your task into smaller steps and do one step and tool call at a time. Do not try to use "
    "multiple tools at once. If you want to use a tool, tell the user what tool to use by specifying the tool in "
    "this JSON format\n{\n  \"name\": \"tool_name\",\n  \"arguments\": {\n    \"parameter1\": \"value1\",\n"
    "    \"parameter2\": \"value2\"\n }\n}. After you get the tool result back, consider the result and then "
    "proceed to do the next step and tool call if required.";

// An optional text the way a debug print shows it: Some("...") with escapes, or None.
std::string debug_text(const std::optional<std::string>& text) {
  if (!text) {
    return "None";
  }
  return "Some(" + base::debug_quoted(*text) + ")";
}

}  // namespace

// With the shim on, the tools move from the first member of the result to the second and are
// written into the prompt; with it off, tools and prompt pass through unchanged.
ToolShimPrompt apply_tool_shim_prompt(std::vector<provider::ToolDefinition> tools, std::string prompt, bool toolshim) {
  if (!toolshim) {
    return {std::move(tools), {}, std::move(prompt)};
  }
  std::string entries;
  for (const auto& tool : tools) {
    std::string schema;
    // A schema that cannot be serialized leaves its own Schema line empty instead of failing the
    // whole prompt.
    try {
      schema = tool.input_schema.dump();
    } catch (const std::exception&) {
      schema.clear();
    }
    entries += fmt::format("Tool Name: {}\nSchema: {}\nDescription: {}\n\n", tool.name, schema,
                           debug_text(tool.description));
  }
  prompt += "\n\n";
  prompt += entries;
  prompt += kShimInstruction;
  return {{}, std::move(tools), std::move(prompt)};
}

// Names are compared exactly, so two that differ only in case both pass; the first repeat ends the
// check and is named in the error.
Result<void> ensure_unique_tool_names(const std::vector<mcp::Tool>& tools) {
  std::unordered_set<std::string> seen;
  for (const auto& tool : tools) {
    if (!seen.insert(tool.name).second) {
      return std::unexpected(Error(fmt::format("multiple tools registered '{}'", tool.name)));
    }
  }
  return {};
}

// Code execution changes the list in one of two ways: under sidecar disclosure every tool stays
// and gains its return schema in the description, otherwise only tools that keep their own names
// or carry an app resource remain. The visibility filter and the sort apply in every case.
std::vector<mcp::Tool> shape_turn_tools(std::vector<mcp::Tool> tools, bool code_execution) {
  if (code_execution) {
    if (model_facing::tool_disclosure() == model_facing::ToolDisclosure::sidecar) {
      for (auto& tool : tools) {
        std::string schema = return_schema_text(tool);
        tool.description = tool.description ? *tool.description + "\n" + schema : schema;
        // The description exists both as a field and inside the raw JSON, so both are updated to
        // keep them in step.
        if (tool.value.is_object()) {
          tool.value["description"] = *tool.description;
        }
      }
    } else {
      std::erase_if(tools, [](const mcp::Tool& t) { return !keeps_own_names(t) && !has_app_resource(t); });
    }
  }
  std::erase_if(tools, [](const mcp::Tool& t) { return !model_facing::is_visible_to_model(t); });
  // Sorting by name makes the result independent of the order in which the extensions were listed.
  std::stable_sort(tools.begin(), tools.end(), [](const mcp::Tool& a, const mcp::Tool& b) { return a.name < b.name; });
  return tools;
}

// A failed listing is not reported: the result then holds at most the final-output tool. That tool
// joins only an unfiltered listing, as it comes from the agent and not from an extension.
async::Task<std::vector<mcp::Tool>> Agent::list_tools(std::string session_id, std::optional<std::string> extension) {
  std::vector<mcp::Tool> out;
  auto listed = co_await options_.extensions->list_all_tools(std::move(session_id));
  if (listed && *listed) {
    if (extension) {
      out = extension_manager::filter_tools_by_extension(**listed, *extension, std::nullopt);
    } else {
      out = **listed;
    }
  }
  if (!extension) {
    if (auto final_tool = final_output_->definition()) {
      out.push_back(std::move(*final_tool));
    }
  }
  co_return out;
}

namespace {

std::vector<permission::AnnotatedTool> annotated(const std::vector<mcp::Tool>& tools) {
  std::vector<permission::AnnotatedTool> out;
  for (const auto& tool : tools) {
    // The hint stays nullopt when the tool gives none or gives a non-boolean, which keeps "not
    // stated" distinct from an explicit false.
    permission::AnnotatedTool entry{tool.name, std::nullopt};
    if (tool.value.is_object()) {
      auto annotations = tool.value.find("annotations");
      if (annotations != tool.value.end() && annotations->is_object()) {
        auto hint = annotations->find("readOnlyHint");
        if (hint != annotations->end() && hint->is_boolean()) {
          entry.read_only_hint = hint->get<bool>();
        }
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// Stops at the first inspector named "permission", whether or not it has the expected type. A
// failure to record the hints is only logged, so the turn goes on.
void refresh_read_only_tools(const Agent& agent, const std::vector<mcp::Tool>& tools) {
  for (const auto& inspector : agent.inspectors()) {
    if (!inspector || inspector->name() != "permission") {
      continue;
    }
    if (auto* permissions = dynamic_cast<permission::PermissionInspector*>(inspector.get())) {
      auto list = annotated(tools);
      auto applied = permissions->apply_tool_annotations(list);
      if (!applied) {
        log::warn(kLogTarget, "Failed to record read-only tools", {{"error", applied.error().message}});
      }
    }
    return;
  }
}

namespace {

Result<TurnToolsPtr> build_turn_tools(std::vector<mcp::Tool> tools, bool code_execution) {
  // Runs on the full listing, before shaping, so a duplicate name is an error even if shaping
  // would have removed one of the two tools.
  TOVAN_TRY_VOID(ensure_unique_tool_names(tools));
  auto built = std::make_shared<TurnTools>();
  built->tools = shape_turn_tools(std::move(tools), code_execution);
  built->definitions = reply_stream::tool_definitions(built->tools);
  return TurnToolsPtr(std::move(built));
}

// The listing shaped: shared when the listing is the manager's shared list and nothing of
// this agent's own (a final-output tool) joins it.
async::Task<Result<TurnToolsPtr>> shaped_turn_tools(Agent& agent, std::string session_id, bool code_execution) {
  auto listed = co_await agent.extensions()->list_all_tools(std::move(session_id));
  auto final_tool = agent.final_output().definition();
  // A failed or null listing also takes this path, giving a set without extension tools rather
  // than an error. The listing is copied because the final-output tool must not be added to a list
  // others share.
  if (!listed || !*listed || final_tool) {
    std::vector<mcp::Tool> tools;
    if (listed && *listed) {
      tools = **listed;
    }
    if (final_tool) {
      tools.push_back(std::move(*final_tool));
    }
    co_return build_turn_tools(std::move(tools), code_execution);
  }
  const extension_manager::ToolList& list = *listed;
  // Both flags affect what shape_turn_tools produces from the same list, so they accompany it in
  // the request for a shared set.
  const TurnShaping shaping{code_execution,
                            model_facing::tool_disclosure() == model_facing::ToolDisclosure::sidecar};
  co_return shared_turn_tools(list, shaping, [&] { return build_turn_tools(*list, code_execution); });
}

}  // namespace

void Agent::keep_turn_tools(std::shared_ptr<const TurnTools> tools) {
  // Declared before the lock so that it is destroyed after the unlock: if this was the last
  // reference, the old set is freed without holding mutex_.
  std::shared_ptr<const TurnTools> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(kept_turn_tools_, std::move(tools));
}

async::Task<Result<TurnToolsPtr>> prepare_turn_tools(Agent& agent, std::string session_id) {
  bool code_execution = co_await agent.extensions()->is_extension_enabled("code_execution");
  // An error returns from here, before the hints are refreshed or the kept set is replaced, so the
  // agent still holds its previous tools.
  TOVAN_CO_TRY(auto shaped, co_await shaped_turn_tools(agent, std::move(session_id), code_execution));
  if (agent.tovan_mode() == provider::TovanMode::SmartApprove) {
    refresh_read_only_tools(agent, shaped->tools);
  }
  agent.keep_turn_tools(shaped);
  co_return shaped;
}

}  // namespace tovan::agent
