/*
 * Lets the model load skills by name and lets the user call on them through slash commands.
 * tool_steps lists the skills found in the prompt, pre_steps offers the tool, and run answers the
 * pending calls to it, passing those that may go ahead to load_skill with policy hooks before and
 * post-tool hooks after. The skill list is not cached in the operation but discovered again when
 * it is needed. Failures in load_skill come back as error answers for the model, not as a failed
 * step.
 */
#include "tovan/agent_state_machine/ops_skills.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include <tovan/conversation/sanitize.hpp>
#include <tovan/execute_commands/execute_commands.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/skills/load_skill_tool.hpp>
#include <tovan/skills/skill_discovery.hpp>
#include <tovan/skills/skill_render.hpp>
#include <tovan/skills/supporting_files.hpp>
#include <tovan/state_machine/conversation.hpp>

#include "tovan/agent_state_machine/command_replies.hpp"
#include "tovan/agent_state_machine/pending_tool_calls.hpp"
#include "tovan/agent_state_machine/tool_call_hooks.hpp"
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;
using conversation::Json;
using conversation::Message;

namespace {

constexpr std::string_view kToolDescription =
    "Load a skill's full content into your context so you can follow its instructions.\n\nSkills are listed in your "
    "system instructions. When you need to use one, load it first to get the detailed instructions.";
constexpr std::string_view kSectionHeader =
    "# Skills\n\nYou have these skills at your disposal. Load one when it can help with the task or when the user asks "
    "for it:";

bool is_skill(const skills::Source& s) {
  return s.type == skills::SourceType::skill || s.type == skills::SourceType::builtinSkill;
}

// An empty working directory becomes no folder at all, so discovery is not handed an empty path.
std::optional<std::filesystem::path> folder_of(const sm::Session& session) {
  if (session.working_dir.empty()) return std::nullopt;
  return std::filesystem::path(session.working_dir);
}

std::string forward_slashes(std::string text) {
  // Lets a request for docs\a.md match a listed docs/a.md.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

struct LoadSkillParams {
  std::string name;
  std::optional<std::string> args;
};

json::Result<LoadSkillParams> read_params(const Json& arguments) {
  json::ObjectReader r(json::Node(arguments), "struct LoadSkillParams");
  LoadSkillParams out;
  out.name = r.required<std::string>("name");
  out.args = r.defaulted<std::optional<std::string>>("args", std::nullopt);
  return r.finish(std::move(out));
}

LoadSkillAnswer failure(std::string text) { return LoadSkillAnswer{std::move(text), true}; }

}  // namespace

mcp::Tool load_skill_tool_definition() {
  // Must agree with read_params: name is required, args may be a string, null or absent.
  Json schema = Json::object();
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["title"] = "LoadSkillParams";
  schema["type"] = "object";
  schema["properties"]["name"] = {
      {"description", "Name of the skill to load. Use \"skill-name/path\" to load a supporting file."},
      {"type", "string"}};
  schema["properties"]["args"] = {{"description", "Optional arguments to provide when loading the skill."},
                                  {"type", Json::array({"string", "null"})},
                                  {"default", nullptr}};
  schema["required"] = Json::array({"name"});
  return mcp::Tool::described(std::string(kLoadSkillToolName), std::string(kToolDescription), std::move(schema));
}

std::optional<std::string> skills_prompt_section(std::vector<skills::Source> sources) {
  // The list is a by-value parameter, so filtering and sorting leave the caller's sources as they
  // were.
  std::erase_if(sources, [](const skills::Source& s) { return !is_skill(s); });
  if (sources.empty()) return std::nullopt;
  // Ordering by name and then path keeps the text from depending on the order in which discovery
  // returned the skills.
  std::stable_sort(sources.begin(), sources.end(), [](const skills::Source& a, const skills::Source& b) {
    return a.name != b.name ? a.name < b.name : a.path < b.path;
  });
  std::string text(kSectionHeader);
  for (const skills::Source& s : sources) text += fmt::format("\n- {}: {}", s.name, s.description);
  return text;
}

// Tries the name as a whole first and as skill-name/path second, so a source whose full name
// contains a slash wins over a supporting file. Each failure found here becomes an answer with the
// error flag set.
LoadSkillAnswer load_skill(const std::optional<Json>& arguments, const std::vector<skills::Source>& sources,
                           const config::Config& config) {
  if (!arguments) return failure("Missing arguments");
  auto params = read_params(*arguments);
  if (!params) return failure("Invalid arguments: " + params.error().message());
  const std::string& name = params->name;

  // Sources of other types match here too; is_skill is asked just for supporting files. Among
  // equal names the first in the list wins.
  for (const skills::Source& source : sources) {
    if (source.name != name) continue;
    auto text = skills::render_skill(source, params->args, config);
    if (!text) return failure("Failed to parse skill arguments: " + text.error());
    return LoadSkillAnswer{std::move(*text), false};
  }

  // Split at the first slash: "pdf/docs/a.md" gives skill "pdf" and path "docs/a.md".
  if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
    const std::string skill_name = name.substr(0, slash);
    const std::string wanted = forward_slashes(name.substr(slash + 1));
    for (const skills::Source& skill : sources) {
      if (!is_skill(skill) || skill.name != skill_name) continue;
      const std::vector<std::string> available = skills::relative_supporting_files(skill);
      for (const std::string& rel : available) {
        // A path is loaded when it equals an entry in the skill's list of supporting files; one
        // with no such entry ends in the missing-file answer below.
        if (rel != wanted) continue;
        // The reader walks the folder without following links, so it wants the real path;
        // one that cannot be resolved fails there with its own text.
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::canonical(skill.path, ec);
        if (ec) folder = skill.path;
        auto text = skills::supporting_files::load_supporting_file(folder, rel, name, config);
        if (!text) return failure(fmt::format("Failed to read '{}': {}", name, text.error()));
        return LoadSkillAnswer{std::move(*text), false};
      }
      // The first skill with that name settles it; a later one of the same name is not searched.
      return failure(skills::missing_supporting_file_text(name, skill.name, available));
    }
  }

  return failure(skills::skill_not_found_text(name, sources));
}

// Just the address of config is stored, so it has to live longer than the operation.
SkillsOperation::SkillsOperation(std::shared_ptr<agent::AgentHooks> hooks, const config::Config& config)
    : hooks_(std::move(hooks)), config_(&config) {}

std::vector<skills::Source> SkillsOperation::discover(const sm::Session& session) const {
  return skills::discover_skills(folder_of(session), *config_);
}

async::Task<sm::StepResult> SkillsOperation::handle_command(const sm::SlashCommand& command,
                                                            const sm::Session& session,
                                                            const sm::Conversation& conversation,
                                                            const sm::StepContext& context) {
  // Tested first, so a skill that is itself called skills cannot be reached through a command of
  // that name.
  if (command.name == "skills") {
    std::string text = execute_commands::list_skills_text(folder_of(session), *config_);
    co_return co_await reply_to_command(std::move(text), conversation, context);
  }
  auto resolved = execute_commands::skill_command_prompt(command.name, command.arguments, folder_of(session), *config_);
  // A command that is not a skill yields no step and no reply; an error, by contrast, is answered.
  if (std::holds_alternative<execute_commands::NotThisKind>(resolved)) {
    co_return std::optional<sm::Step>();
  }
  if (auto* error = std::get_if<execute_commands::CommandError>(&resolved)) {
    std::string text = std::move(error->text);
    co_return co_await reply_failure_to_command(std::move(text), conversation, context);
  }
  conversation::Message prompt = conversation::Message::user().with_text(std::move(std::get<std::string>(resolved)));
  co_return command_prompt(std::move(prompt), conversation);
}

async::Task<Result<std::vector<mcp::Tool>>> SkillsOperation::pre_steps(const sm::Session&) {
  // Offered even when no skill is found, whereas the prompt section is then left out.
  co_return std::vector<mcp::Tool>{load_skill_tool_definition()};
}

async::Task<Result<std::vector<sm::PromptSection>>> SkillsOperation::tool_steps(const sm::Session& session,
                                                                                const sm::Conversation&) {
  std::vector<sm::PromptSection> out;
  if (auto text = skills_prompt_section(discover(session))) out.emplace_back("skills", std::move(*text));
  co_return out;
}

async::Task<sm::StepResult> SkillsOperation::run(const sm::Session& session, const sm::Conversation& conversation,
                                                 const sm::StepContext& context) {
  TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
  std::vector<PendingToolCall> calls = collect_pending_tool_calls(turn);
  // Requests without a tool_call value are dropped along with those for other tools, so the loop
  // below can read tool_call without testing it.
  std::erase_if(calls, [](const PendingToolCall& call) {
    return !call.request.tool_call || call.request.tool_call->name != kLoadSkillToolName;
  });
  if (calls.empty()) co_return std::optional<sm::Step>();

  // One user message gathers the responses to all these calls, in the order of the calls, and goes
  // out once after the loop.
  conversation::Message response = conversation::Message::user();
  for (const PendingToolCall& call : calls) {
    const conversation::ToolRequest& request = call.request;
    ToolOutcome result;
    // Each call has to end up with a response, also one that is declined, skipped or denied;
    // otherwise it would stay unanswered in the turn.
    if (call.is_declined()) {
      result = tool_pipeline::declined_tool_result();
    } else if (session.tovan_mode == provider::TovanMode::Chat) {
      result = text_tool_result(kChatModeSkipText, false);
    } else {
      agent::ToolCallSubject subject{session.id, session.working_dir, request.id, std::string(kLoadSkillToolName),
                              request.tool_call->arguments};
      log::Span span = execute_tool_span(log::Context{}, subject, CallContent::untraced);
      auto denial = co_await agent::run_policy_hooks(hooks_, subject, span);
      // A denied call gets the hook's error as its result, without load_skill or the post-tool
      // hooks running.
      if (denial) {
        result = std::unexpected(std::move(*denial));
      } else {
        // Skills are looked for again on every call: one may have been added meanwhile.
        LoadSkillAnswer answer = load_skill(request.tool_call->arguments, discover(session), *config_);
        if (answer.is_error) record_error_type(span, kToolError);
        // An error answer is still an ordinary tool result with its error flag set, so the model
        // gets the text and can correct the name or arguments.
        result = text_tool_result(answer.text, answer.is_error);
        (void)co_await emit_post_tool_hooks(hooks_, subject, result);
      }
    }
    response.content.emplace_back(
        conversation::ToolResponse{request.id, conversation::sanitized_content_text(std::move(result)), request.metadata});
  }
  // What emit_message returns is what gets appended, not the message built above.
  conversation::Message shown = co_await context.emit_message(std::move(response));
  sm::Step step;
  step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(shown)}});
  co_return std::optional<sm::Step>(std::move(step));
}

OperationPtr make_skills_operation(std::shared_ptr<agent::AgentHooks> hooks) {
  return std::make_shared<SkillsOperation>(std::move(hooks), config::Config::global());
}

}  // namespace tovan::agent_state_machine
