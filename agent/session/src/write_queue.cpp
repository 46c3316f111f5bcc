#include "write_queue.hpp"

#include <vector>

#include "tovan/session/session_storage.hpp"

namespace tovan::session::detail {

void WriteQueue::submit(std::shared_ptr<SessionStorage> store, std::unique_ptr<PendingWrite> write) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(write));
    if (std::exchange(draining_, true)) return;
  }
  // The job keeps the store, and so this queue, alive until the queue is empty.
  writer_.submit([this, store = std::move(store)] { drain(*store); });
}

void WriteQueue::drain(SessionStorage& store) {
  for (;;) {
    std::vector<std::unique_ptr<PendingWrite>> batch;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        draining_ = false;
        return;
      }
      while (!queue_.empty() && batch.size() < max_batch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    write_in_batches(store, batch);
  }
}

void write_in_batches(SessionStorage& store, std::span<const std::unique_ptr<PendingWrite>> writes) {
  auto finish_all = [](std::span<const std::unique_ptr<PendingWrite>> done, const Error* failure) {
    for (const auto& w : done) w->finish(failure);
  };
  while (!writes.empty()) {
    auto pool = store.pool();
    if (!pool) {
      finish_all(writes, &pool.error());
      return;
    }
    auto batch = (*pool)->begin_write_batch();
    if (!batch) {
      const Error failure = from_sqlite(batch.error());
      finish_all(writes, &failure);
      return;
    }
    std::size_t ran = 0;
    bool broken = false;
    while (ran < writes.size() && !broken) {
      writes[ran]->write();
      ++ran;
      // A statement that fails on a full disk or an I/O error rolls back the whole
      // transaction: what the batch wrote so far is gone, and the writes after it go
      // into a new batch.
      broken = !batch->open();
    }
    const auto done = writes.first(ran);
    writes = writes.subspan(ran);
    if (broken) {
      const Error lost = fail(ErrorKind::database,
                              "Failed to store the change: the database rolled back the transaction it was written in")
                             .error();
      finish_all(done, &lost);
      continue;
    }
    auto committed = batch->commit();
    if (!committed) {
      const Error failure = from_sqlite(committed.error());
      finish_all(done, &failure);
      continue;
    }
    finish_all(done, nullptr);
  }
}

}  // namespace tovan::session::detail
