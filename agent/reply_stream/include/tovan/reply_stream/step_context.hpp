#pragma once
// The event channel of a reply: what the front end is shown while the reply's steps run,
// whichever engine runs them.

#include <cstddef>
#include <utility>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/reply_stream/agent_event.hpp>

namespace tovan::reply_stream {

// Items of the reply's event channel.
using StreamItem = Result<AgentEvent>;

inline constexpr std::size_t kEventChannelCapacity = 32;

// The sending end of the reply's bounded event channel and the reply's cancellation
// token; lent to every step of the reply.
class StepContext {
public:
  StepContext(async::Sender<StreamItem> sender, async::CancellationToken cancel)
      : sender_(std::move(sender)), cancel_(std::move(cancel)) {}

  // Sends one event, waiting while the channel is full; a closed channel drops it.
  async::Task<void> send(AgentEvent event) const;
  // Gives the message an id ("msg_" and a UUID) when it has none, shows a copy and
  // returns the message with its id. A `failure` marks the shown copy as telling that
  // what the user asked failed (`MessageEvent::failure`).
  async::Task<Message> emit_message(Message message, std::optional<std::string> failure = {}) const;
  [[nodiscard]] const async::CancellationToken& cancel() const { return cancel_; }
  // Completes once the reply is cancelled.
  async::Task<void> cancelled() const;
  [[nodiscard]] const async::Sender<StreamItem>& sender() const { return sender_; }

private:
  async::Sender<StreamItem> sender_;
  async::CancellationToken cancel_;
};

}  // namespace tovan::reply_stream
