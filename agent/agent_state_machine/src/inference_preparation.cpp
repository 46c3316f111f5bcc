/*
 * Gathers what one model request needs from the agent: the tool list, the system prompt and at
 * most one turn-context message. The code-execution switch and the mode are each read once, so
 * tools and prompt are shaped by the same values. The context message is added only if its text
 * differs from the newest one in the current turn, which keeps repeated requests from piling up
 * copies. A conversation without a kickoff message gives an error instead of a request.
 */
#include "tovan/agent_state_machine/inference_preparation.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/system_prompt.hpp>
#include <tovan/agent/turn_context.hpp>
#include <tovan/agent/turn_tools.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/hints/load_hints.hpp>
#include <tovan/log/log.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/state_machine/conversation.hpp>

namespace tovan::agent_state_machine {
namespace {

namespace sc = tovan::state_machine::conversation;
using conversation::Message;


// Scaling seconds up to the clock's own tick can overflow, so a stamp outside the range falls back
// to the present time. With a 64-bit nanosecond clock the limit is 9223372036 seconds either way.
std::chrono::system_clock::time_point kickoff_time(const conversation::Message& kickoff) {
  using namespace std::chrono;
  constexpr std::int64_t kLimit = duration_cast<seconds>(system_clock::duration::max()).count();
  if (kickoff.created > kLimit || kickoff.created < -kLimit) {
    return system_clock::now();
  }
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(kickoff.created)));
}

}  // namespace

async::Task<Result<sm::PreparedInference>> AgentInferencePreparer::prepare(const sm::Session& session,
                                                                           const sm::Conversation& conversation,
                                                                           sm::InferenceInputs inputs) {
  const bool code_execution = co_await agent_->extensions()->is_extension_enabled("code_execution");
  const provider::TovanMode mode = agent_->tovan_mode();
  if (mode == provider::TovanMode::SmartApprove) {
    // Has to run while inputs.tools is still filled; the list is moved out just below.
    agent::refresh_read_only_tools(*agent_, inputs.tools);
  }

  sm::PreparedInference out;
  out.tools = code_execution ? agent::shape_turn_tools(std::move(inputs.tools), true) : std::move(inputs.tools);

  agent::SystemPromptRequest request;
  auto infos = co_await agent_->extensions()->get_extensions_info(std::filesystem::path(session.working_dir));
  for (auto& info : infos) {
    request.extensions.push_back({std::move(info.name), std::move(info.instructions), info.has_resources});
  }
  // A repeated name keeps its first place but takes the last text: a=1, b=2, a=3 ends as a=3, b=2.
  for (auto& [name, text] : inputs.prompt_sections) {
    auto same = std::find_if(request.own_sections.begin(), request.own_sections.end(),
                             [&](const auto& section) { return section.first == name; });
    if (same != request.own_sections.end()) {
      same->second = std::move(text);
    } else {
      request.own_sections.emplace_back(std::move(name), std::move(text));
    }
  }
  request.code_execution_mode = code_execution;
  request.mode = mode;
  // Folders the turn's tool calls touched add their hints first; then the working
  // folder's own hint files.
  const std::filesystem::path working_dir(session.working_dir);
  agent_->add_subdirectory_hints(working_dir);
  request.hints = hints::load_hints(working_dir);
  out.system_prompt = agent_->system_prompt(std::move(request));

  auto kickoff = sc::kickoff_index(conversation);
  if (!kickoff) {
    co_return std::unexpected(Error(std::string(sc::kNoKickoffMessage)));
  }
  std::optional<std::string> previous;
  // Newest first, down to the kickoff itself: with 5 messages and the kickoff at 2, it looks at 4,
  // 3 and 2. Context from earlier turns is not compared.
  for (std::size_t i = conversation.size(); i-- > *kickoff;) {
    if (conversation[i].metadata.turn_context) {
      previous = conversation[i].as_concat_text();
      break;
    }
  }
  // The time comes from the kickoff message, not from the clock, so the text stays equal through
  // the steps of one turn and the comparison below can match.
  auto fresh = agent::turn_context_message_of(session.working_dir, context_limit_, std::move(inputs.texts),
                                       agent::local_time_text(kickoff_time(conversation[*kickoff])));
  if (fresh) {
    std::string text = fresh->as_concat_text();
    if (!previous || *previous != text) {
      out.messages.push_back(std::move(*fresh));
    }
  }
  co_return out;
}

sm::InferencePreparerPtr make_agent_inference_preparer(std::shared_ptr<agent::Agent> agent, std::uint64_t context_limit) {
  return std::make_shared<AgentInferencePreparer>(std::move(agent), context_limit);
}

}  // namespace tovan::agent_state_machine
