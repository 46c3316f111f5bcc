#include "tovan/reply_stream/step_context.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovan::reply_stream {

async::Task<void> StepContext::send(AgentEvent event) const {
  // A closed channel means the reply stream is gone: the event has no reader.
  co_await sender_.send(StreamItem(std::move(event)), boost::asio::as_tuple(boost::asio::use_awaitable));
}

async::Task<Message> StepContext::emit_message(Message message, std::optional<std::string> failure) const {
  Message with_id = std::move(message).ensure_id();
  // Named first: an aggregate temporary living across the co_await is destroyed twice
  // by this compiler.
  AgentEvent event = MessageEvent{with_id, std::move(failure)};
  co_await send(std::move(event));
  co_return with_id;
}

async::Task<void> StepContext::cancelled() const {
  co_await cancel_.cancelled(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace tovan::reply_stream
