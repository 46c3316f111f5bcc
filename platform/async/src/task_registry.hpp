#pragma once
// The tasks alive on one execution context, so its runtime can stop them.

#include <tovan/async/spawn.hpp>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

namespace tovan::async::detail {

struct TaskEntry {
  Executor strand;
  std::string name;
  // Emitted only on the strand.
  boost::asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
  // Guarded by the registry's mutex.
  std::list<std::shared_ptr<TaskEntry>>::iterator position;
  bool listed = false;
};

// Posts the emission to the task's strand, where the task's cancellation slots live.
void deliver_cancellation(const std::shared_ptr<TaskEntry>& entry, boost::asio::cancellation_type type);

class TaskRegistry : public boost::asio::execution_context::service {
public:
  static inline boost::asio::execution_context::id id;

  explicit TaskRegistry(boost::asio::execution_context& context) : service(context) {}

  // Returns the cancellation a new task must receive at once (none unless stopping).
  boost::asio::cancellation_type add(const std::shared_ptr<TaskEntry>& entry);
  void remove(const std::shared_ptr<TaskEntry>& entry);

  // From now on new tasks get `type` at once; every live task gets it now.
  void cancel_all(boost::asio::cancellation_type type);
  // True when no task is left by `deadline`.
  bool wait_empty(std::chrono::steady_clock::time_point deadline);
  std::size_t size();

private:
  // Tasks still listed here were abandoned; drop them while every service still exists.
  void shutdown() override;

  std::mutex mutex_;
  std::condition_variable empty_;
  std::list<std::shared_ptr<TaskEntry>> tasks_;
  boost::asio::cancellation_type stopping_ = boost::asio::cancellation_type::none;
};

}  // namespace tovan::async::detail
