/*
 * Connects a server's elicitation to the tool call waiting for it through one bounded channel per
 * call. The manager's map holds the sending ends under a mutex, and the registration given to the
 * call holds the receiving end. deliver looks up the sender and next reads the item. Destroying
 * the registration spawns a task that removes the sender, so the removal happens some time later,
 * not at once.
 */
#include "tovan/extension_manager/action_required_manager.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace tovan::extension_manager {

namespace {

// The task holds the manager: the registration (and with it the last other handle) may be
// gone before the task runs.
async::Task<void> unregister_later(std::shared_ptr<ActionRequiredManager> manager, std::string session_id,
                                   std::string request_id) {
  co_await manager->unregister_tool_call(std::move(session_id), std::move(request_id));
}

}  // namespace

ActionRequiredRegistration::ActionRequiredRegistration(std::string session_id, std::string request_id,
                                                       async::Receiver<ActionRequiredItem> receiver,
                                                       std::shared_ptr<ActionRequiredManager> manager,
                                                       async::Executor executor)
    : session_id_(std::move(session_id)),
      request_id_(std::move(request_id)),
      receiver_(std::move(receiver)),
      manager_(std::move(manager)),
      executor_(std::move(executor)) {}

ActionRequiredRegistration::~ActionRequiredRegistration() {
  // The defaulted move empties manager_, so only the object that now owns the registration
  // unregisters the call.
  if (!manager_ || !executor_) return;  // moved from
  // A destructor cannot await the mutex, so the removal runs as its own task on the executor saved
  // at registration.
  async::spawn(executor_, unregister_later(std::move(manager_), std::move(session_id_), std::move(request_id_)),
               "unregister_tool_call");
}

async::Task<std::optional<ActionRequiredItem>> ActionRequiredRegistration::next() {
  auto item = co_await receiver_.receive();
  if (!item) co_return std::nullopt;
  co_return std::move(*item);
}

async::Task<std::optional<ActionRequiredRegistration>> ActionRequiredManager::register_tool_call(
    std::string session_id, std::string request_id) {
  // The key copies both ids, because the originals are moved into the registration at the end.
  Key key(session_id, request_id);
  {
    auto guard = co_await mutex_.lock();
    if (senders_.contains(key)) co_return std::nullopt;
  }
  // Once eight items wait unread, deliver reports a full stream instead of waiting for the reader.
  auto channel = async::make_channel<ActionRequiredItem>(action_required_channel_capacity);
  {
    auto guard = co_await mutex_.lock();
    senders_.insert_or_assign(key, std::move(channel.first));
  }
  auto executor = co_await boost::asio::this_coro::executor;
  // shared_from_this requires the manager to be owned by a shared_ptr. The registration keeps the
  // manager alive, but the manager holds only the sender, so no ownership cycle arises.
  co_return ActionRequiredRegistration(std::move(session_id), std::move(request_id), std::move(channel.second),
                                       shared_from_this(), std::move(executor));
}

async::Task<void> ActionRequiredManager::unregister_tool_call(std::string session_id, std::string request_id) {
  auto guard = co_await mutex_.lock();
  // Erasing a pair that is not registered does nothing, so unregistering twice is harmless.
  senders_.erase(Key(std::move(session_id), std::move(request_id)));
}

async::Task<std::expected<void, std::string>> ActionRequiredManager::deliver(std::string session_id,
                                                                             std::string request_id,
                                                                             ActionRequiredItem item) {
  auto guard = co_await mutex_.lock();
  auto it = senders_.find(Key(session_id, request_id));
  if (it == senders_.end()) {
    co_return std::unexpected(fmt::format("Tool call request not found for elicitation: {}", request_id));
  }
  // The mutex is still held here, which keeps the iterator valid; try_send does not wait, so a
  // slow reader cannot block other calls.
  auto sent = it->second.try_send(std::move(item));
  if (!sent) {
    std::string text = sent.error() == async::ChannelError::full ? "stream is full" : "stream closed";
    co_return std::unexpected(std::move(text));
  }
  co_return std::expected<void, std::string>();
}

}  // namespace tovan::extension_manager
