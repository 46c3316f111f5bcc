// The event stream of one state-machine run: the run and the hand-over of its events
// go side by side on the stream's task, joined by a bounded channel.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <tovan/async/channel.hpp>
#include <tovan/session_context/session_context.hpp>

#include <tovan/agent/state_machine_turn.hpp>

namespace tovan::agent {
namespace {

using reply_stream::StepContext;
using reply_stream::StreamItem;

// Shared by the two sides; both run on the stream's strand.
struct RunOutcome {
  std::optional<Error> error;
};

async::Task<void> run_body(TurnBody body, std::string session_id, StepContext context,
                           std::shared_ptr<RunOutcome> outcome) {
  auto work = body(context);
  session_context::SessionId current = std::move(session_id);
  auto scoped = session_context::with_session_id(std::move(current), std::move(work));
  Result<void> result = co_await std::move(scoped);
  if (!result) {
    outcome->error = std::move(result.error());
    // Wakes the forwarding side even while work that outlives the run keeps a sender.
    context.sender().close();
  }
  // Leaving drops this run's sender; the forwarding side then drains what is queued.
}

async::Task<void> forward_events(reply_stream::ReplySink out, async::Receiver<StreamItem> events,
                                 std::shared_ptr<RunOutcome> outcome) {
  while (true) {
    auto got = co_await events.receive();
    // After a failed run the queued events are dropped: the error comes next.
    if (!got || outcome->error) {
      co_return;
    }
    if (!*got) {
      // An error sent through the channel ends the stream like a failed run.
      outcome->error = std::move(got->error());
      co_return;
    }
    co_await out.yield(std::move(**got));
  }
}

async::Task<Result<void>> turn_events(reply_stream::ReplySink out, std::string session_id, TurnBody body,
                                      async::CancellationToken cancel) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto channel = async::make_channel<StreamItem>(reply_stream::kEventChannelCapacity);
  auto outcome = std::make_shared<RunOutcome>();
  StepContext context(std::move(channel.first), std::move(cancel));
  auto run = run_body(std::move(body), std::move(session_id), std::move(context), outcome);
  auto pump = forward_events(std::move(out), std::move(channel.second), outcome);
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(run), asio::deferred),
                                                       asio::co_spawn(executor, std::move(pump), asio::deferred));
  auto [order, run_failure, pump_failure] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::deferred);
  (void)order;
  if (run_failure) {
    std::rethrow_exception(run_failure);
  }
  if (pump_failure) {
    std::rethrow_exception(pump_failure);
  }
  if (outcome->error) {
    co_return std::unexpected(std::move(*outcome->error));
  }
  co_return Result<void>{};
}

}  // namespace

reply_stream::ReplyStream turn_event_stream(const async::Executor& ex, std::string session_id, TurnBody body,
                              async::CancellationToken cancel) {
  return reply_stream::ReplyStream::spawn(ex, turn_events, std::move(session_id), std::move(body), std::move(cancel));
}

}  // namespace tovan::agent
