#include "tovan/agent/session_turn_lock.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/async/async_mutex.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/conversation/interrupted_turn.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/file_lock.hpp>
#include <tovan/session/agent_visible_history.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {

namespace {

// How often a turn waiting for another process tries the lock again.
constexpr auto kRetry = std::chrono::milliseconds(50);

std::mutex& reporter_mutex() {
  static std::mutex m;
  return m;
}

TurnWaitReporter& reporter_slot() {
  static TurnWaitReporter reporter;
  return reporter;
}

void report_wait(const std::string& session_id) {
  const std::string text = turn_wait_notice(session_id);
  log::info(kLogTarget, "Waiting for another process's turn of the session", {{"session_id", session_id}});
  TurnWaitReporter reporter;
  {
    std::lock_guard lock(reporter_mutex());
    reporter = reporter_slot();
  }
  if (reporter) reporter(text);
}

// The turns of this process queue here first, so the file is only ever contended by
// other processes. The sessions no turn holds are forgotten once the table has doubled
// since it was last swept, so a server that saw many sessions keeps no entry for each.
struct ProcessMutexes {
  std::mutex guard;
  std::map<std::filesystem::path, std::weak_ptr<async::AsyncMutex>> mutexes;
  std::size_t swept_at = 0;

  // Under `guard`.
  void sweep() {
    std::erase_if(mutexes, [](const auto& entry) { return entry.second.expired(); });
    swept_at = mutexes.size();
  }
};
ProcessMutexes& process_mutexes() {
  static auto* const table = new ProcessMutexes;
  return *table;
}

std::shared_ptr<async::AsyncMutex> process_mutex(const std::filesystem::path& path) {
  auto& table = process_mutexes();
  std::lock_guard lock(table.guard);
  if (table.mutexes.size() >= 2 * table.swept_at + 16) table.sweep();
  auto& slot = table.mutexes[path];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<async::AsyncMutex>();
    slot = mutex;
  }
  return mutex;
}

// Session ids come from clients too: hex keeps them from shaping the path.
std::string hex(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) out += fmt::format("{:02x}", c);
  return out;
}

Result<std::filesystem::path> lock_path(const session::SessionManager& sessions, std::string_view session_id) {
  namespace fs = std::filesystem;
  const fs::path folder = sessions.storage()->session_dir() / "turn_locks";
  std::error_code ec;
  if (fs::create_directory(folder, ec)) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (ec) return fail(fmt::format("Failed to lock the session's turn: {}: {}", folder.string(), ec.message()));
  return folder / (hex(session_id) + ".lock");
}

async::Task<Result<void>> forward_held(reply_stream::ReplySink out, reply_stream::ReplyStream stream, SessionTurnLock lock) {
  while (true) {
    auto item = co_await stream.next();
    if (!item) break;
    if (!*item) {
      lock.release();
      co_return std::unexpected(std::move(item->error()));
    }
    co_await out.yield(std::move(**item));
  }
  // Free before the consumer sees the end: a caller that starts the next turn at once
  // must not wait for this one.
  lock.release();
  co_return Result<void>{};
}

}  // namespace

struct SessionTurnLock::State {
  std::shared_ptr<async::AsyncMutex> mutex;
  async::AsyncMutex::Guard guard;
  os::FileLock file;
};

SessionTurnLock::SessionTurnLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
SessionTurnLock::SessionTurnLock(SessionTurnLock&&) noexcept = default;
SessionTurnLock& SessionTurnLock::operator=(SessionTurnLock&&) noexcept = default;
SessionTurnLock::~SessionTurnLock() { release(); }

void SessionTurnLock::release() {
  if (!state_) return;
  // The file first, then this process's queue.
  state_->file.release();
  state_.reset();
}

void forget_idle_turn_locks() {
  auto& table = process_mutexes();
  std::lock_guard lock(table.guard);
  table.sweep();
}

std::size_t turn_lock_entries() {
  auto& table = process_mutexes();
  std::lock_guard lock(table.guard);
  return table.mutexes.size();
}

std::string turn_wait_notice(std::string_view session_id) {
  return fmt::format("Another tovan process is running a turn of session {}; waiting for it to finish...",
                     session_id);
}

void set_turn_wait_reporter(TurnWaitReporter reporter) {
  std::lock_guard lock(reporter_mutex());
  reporter_slot() = std::move(reporter);
}

async::Task<Result<std::optional<SessionTurnLock>>> lock_session_turn(const session::SessionManager& sessions,
                                                                      std::string session_id,
                                                                      async::CancellationToken cancel) {
  using Locked = std::optional<SessionTurnLock>;
  TOVAN_CO_TRY(auto path, lock_path(sessions, session_id));
  auto mutex = process_mutex(path);
  auto guard = co_await async::until_cancelled(cancel, mutex->lock());
  if (!guard) co_return Locked();
  bool told = false;
  while (true) {
    auto file = os::FileLock::try_acquire(path);
    if (!file) co_return fail("Failed to lock the session's turn: " + file.error().display());
    if (*file) {
      co_return Locked(SessionTurnLock(
          std::make_unique<SessionTurnLock::State>(SessionTurnLock::State{mutex, std::move(*guard), std::move(**file)})));
    }
    if (!told) {
      told = true;
      report_wait(session_id);
    }
    auto waited = co_await async::until_cancelled(cancel, async::sleep_for(kRetry));
    if (!waited) co_return Locked();
  }
}

reply_stream::ReplyStream hold_turn_lock(const async::Executor& ex, reply_stream::ReplyStream stream, SessionTurnLock lock) {
  return reply_stream::ReplyStream::spawn(ex, forward_held, std::move(stream), std::move(lock));
}

async::Task<Result<void>> close_killed_turn(const session::SessionManager& sessions, std::string session_id) {
  // Most turns ended with their answer: the last message tells, without the history.
  auto last = co_await session::last_message_of_turn(sessions, session_id);
  if (!last) {
    co_return std::unexpected(session::to_error(last.error()));
  }
  // Messages the model never sees (a hidden prompt, a command's record) end no turn of its.
  if (!*last || !(*last)->metadata.agent_visible) {
    co_return Result<void>{};
  }
  const bool open_requests =
      (*last)->role == conversation::Role::Assistant &&
      std::ranges::any_of((*last)->content, [](const auto& item) { return std::holds_alternative<conversation::ToolRequest>(item); });
  if ((*last)->role != conversation::Role::User && !open_requests) {
    co_return Result<void>{};
  }
  auto stored = co_await sessions.get_session(session_id, true);
  if (!stored) {
    co_return std::unexpected(session::to_error(stored.error()));
  }
  if (!stored->conversation) {
    co_return Result<void>{};
  }
  conversation::Conversation conversation(std::move(*stored->conversation));
  if (!conversation::close_unanswered_turn(conversation, true)) {
    co_return Result<void>{};
  }
  auto replaced = co_await sessions.replace_conversation(session_id, std::move(conversation).take_messages());
  if (!replaced) {
    co_return std::unexpected(session::to_error(replaced.error()));
  }
  co_return Result<void>{};
}

}  // namespace tovan::agent
