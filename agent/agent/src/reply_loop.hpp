#pragma once
// The inner loop of one reply: provider turns and tool rounds until the model stops and
// nothing keeps the reply open.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/log/context.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::agent {

struct ReplyLoopInput {
  std::shared_ptr<Agent> agent;
  session_record::Session session;
  provider::ModelConfig model_config;
  SessionConfig config;
  std::vector<conversation::Message> conversation;
  async::CancellationToken cancel;
  log::Span reply_span;  // the entry's span; the loop's own span opens inside it
};

async::Task<Result<void>> run_reply_loop(reply_stream::ReplySink out, ReplyLoopInput input);

// The turn limit of a reply: the given one, else TOVAN_MAX_TURNS, else 1000.
std::uint32_t max_turns(std::optional<std::uint32_t> given);
// TOVAN_STOP_HOOK_BLOCK_CAP, else 8.
std::uint32_t stop_hook_block_cap();

// Sums of two usage records: present parts add up, a missing total becomes input plus
// output of the merged counts.
conversation::Usage merge_usage(const conversation::Usage& a, const conversation::Usage& b);

}  // namespace tovan::agent
