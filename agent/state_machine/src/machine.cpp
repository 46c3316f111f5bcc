/*
 * Picks the next step of a turn by walking the registry in order and returning the first step an
 * entry yields. Plain entries are run directly; an inference entry that wants a model call first
 * gets the tools, prompt sections and texts gathered from the whole registry. The cancellation
 * token is read again during the walk and switches it from running entries to offering them
 * prepare. An empty result means that no entry had a step or that the gathering was cancelled,
 * while an error from an entry ends the walk.
 */
#include "tovan/state_machine/machine.hpp"

#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include <tovan/async/first_of.hpp>
#include "tovan/base/try.hpp"

namespace tovan::state_machine {

async::Task<StepResult> Machine::next_step(const Session& session, const Conversation& conversation,
                                           const StepContext& context) {
  for (const MachineEntry& entry : registry_) {
    Operation& op = operation_of(entry);
    std::string name(op.name());
    std::optional<Step> result;

    // Once cancelled, no further entry is run; those still to come go straight to prepare with an
    // empty result.
    if (!cancel_.is_cancelled()) {
      if (const auto* inference = std::get_if<InferencePtr>(&entry)) {
        if (!(*inference)->wants_inference(conversation)) {
          continue;
        }
        CollectResult collected = co_await collect_inference_inputs(session, conversation);
        TOVAN_CO_TRY_VOID(collected);
        // Cancelled while gathering: the whole pass ends with no step, and prepare is not called
        // for this entry or later ones.
        if (std::holds_alternative<InferenceAbandoned>(*collected)) {
          co_return std::optional<Step>();
        }
        InferenceInputs inputs = std::get<InferenceInputs>(std::move(*collected));
        StepResult inferred = co_await (*inference)->infer(session, conversation, std::move(inputs), context);
        TOVAN_CO_TRY_VOID(inferred);
        result = std::move(*inferred);
      } else {
        StepResult ran = co_await op.run(session, conversation, context);
        TOVAN_CO_TRY_VOID(ran);
        result = std::move(*ran);
      }
    }

    // Looked at again after the entry ran: a cancellation that came while it worked
    // still gives the entry its say on what the turn ends with.
    const bool cancelled = cancel_.is_cancelled();
    // The single reading above decides both the prepare call and the forced ends_turn, so the two
    // can't disagree if a cancellation arrives in between.
    if (cancelled) {
      std::optional<Step> so_far = std::move(result);
      StepResult prepared = co_await op.prepare(session, conversation, std::move(so_far), context);
      TOVAN_CO_TRY_VOID(prepared);
      result = std::move(*prepared);
    }
    if (!result) {
      continue;
    }
    result->operation = std::move(name);
    if (cancelled) {
      result->ends_turn = true;
    }
    result->assign_message_ids();
    co_return std::move(result);
  }
  co_return std::optional<Step>();
}

async::Task<CollectResult> Machine::collect_inference_inputs(const Session& session,
                                                             const Conversation& conversation) {
  InferenceInputs inputs;
  // Only guards uniqueness; `tools` keeps the order the entries returned them in.
  std::unordered_map<std::string, std::size_t> positions;
  for (const MachineEntry& entry : registry_) {
    Operation& op = operation_of(entry);
    async::Task<Result<std::vector<mcp::Tool>>> offered = op.pre_steps(session);
    // Two layers come back: an empty outer value means cancellation won the race, and the inner
    // Result tells whether the listing itself worked. Only this call is raced; tool_steps and
    // post_steps are awaited to their end.
    auto tools = co_await async::until_cancelled(cancel_, std::move(offered));
    if (!tools) {
      co_return InferenceAbandoned{};
    }
    if (!*tools) {
      co_return std::unexpected(std::move(tools->error()));
    }
    for (mcp::Tool& tool : **tools) {
      // emplace refuses a name that is already there, even when the same entry offered it twice,
      // and that fails the whole gathering. It must come before the push_back below, which moves
      // the tool and its name away.
      if (!positions.emplace(tool.name, inputs.tools.size()).second) {
        co_return std::unexpected(Error(fmt::format("multiple operations registered tool '{}'", tool.name)));
      }
      inputs.tools.push_back(std::move(tool));
    }
    Result<std::vector<PromptSection>> sections = co_await op.tool_steps(session, conversation);
    TOVAN_CO_TRY_VOID(sections);
    inputs.prompt_sections.insert(inputs.prompt_sections.end(), std::make_move_iterator(sections->begin()),
                                  std::make_move_iterator(sections->end()));
    Result<std::vector<std::string>> texts = co_await op.post_steps(session, conversation);
    TOVAN_CO_TRY_VOID(texts);
    inputs.texts.insert(inputs.texts.end(), std::make_move_iterator(texts->begin()),
                        std::make_move_iterator(texts->end()));
  }
  co_return std::move(inputs);
}

async::Task<Result<void>> Machine::commit_step(const StepApplier& apply, const Session& session, Step step,
                                               const StepContext& context) {
  // Fills only missing ids, so a step that came from next_step keeps the ones it has.
  step.assign_message_ids();
  Result<void> applied = co_await apply(session, std::move(step), context);
  co_return applied;
}

}  // namespace tovan::state_machine
