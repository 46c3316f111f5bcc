/*
 * Gives a stream transport its bytes from plain file descriptors, with the blocking system calls
 * done on a pool so that a waiting coroutine holds no thread. The reader starts at most one pool
 * read at a time; the job puts its result in a state shared with the reader and wakes it through a
 * channel, and the reader then takes the bytes from that state. The writer copies the bytes into a
 * job that loops until they are all written or a write fails. The descriptors are borrowed:
 * nothing here closes them.
 */
#include "tovan/acp_protocol/stdio.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>

#include <tovan/async/blocking_pool.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/os/pipe_io.hpp>

namespace tovan::acp_protocol {

namespace {

// The most one read can bring in; what the caller's buffer can't hold waits in the shared state
// for later calls.
constexpr std::size_t chunk = 64 * 1024;

mcp::TransportError io_error(const char* what, int err) {
  return mcp::TransportError{mcp::TransportError::Kind::io, std::string(what) + ": " + std::strerror(err), {}};
}

// What the one read in flight left behind, shared with the pool job that does it.
struct ReadState {
  // Guards data, in_flight, ended and error, which the pool thread and the reader both touch.
  std::mutex mutex;
  std::string data;
  bool in_flight = false;
  // Set once by a read of 0 bytes and never cleared, so later calls report the end again without
  // reading.
  bool ended = false;
  int error = 0;
  async::Sender<char> wake_tx;
  async::Receiver<char> wake_rx;
};

// One blocking read into the shared state, waking the reader when done.
struct ReadJob {
  int fd;
  // Shared ownership keeps the state alive for a read that finishes after its reader is gone.
  std::shared_ptr<ReadState> state;
  void operator()() const {
    std::string got(chunk, '\0');
    ssize_t n = 0;
    do {
      n = ::read(fd, got.data(), got.size());
    } while (n < 0 && errno == EINTR);
    // errno is saved at once, before locking or allocating can change it.
    const int err = n < 0 ? errno : 0;
    {
      std::lock_guard lock(state->mutex);
      // Cleared under the same lock that stores the result, so the reader can't see the read as
      // over while its outcome is still missing.
      state->in_flight = false;
      if (n > 0) {
        state->data.append(got.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        state->ended = true;
      } else {
        state->error = err;
      }
    }
    (void)state->wake_tx.try_send('x');
  }
};

class FdReader final : public mcp::ByteReader {
public:
  explicit FdReader(int fd) : fd_(fd), state_(std::make_shared<ReadState>()) {
    // One slot is enough: a token says only "look again", and if one is already waiting the failed
    // try_send loses nothing.
    auto [tx, rx] = async::make_channel<char>(1);
    state_->wake_tx = std::move(tx);
    state_->wake_rx = std::move(rx);
  }

  // Loops between looking at the state and waiting for a wake. If a caller gives up during the
  // wait, the read stays in flight and its bytes go to the next call; a leftover token merely
  // causes one more look.
  async::Task<std::expected<std::size_t, mcp::TransportError>> read_some(std::span<char> buffer) override {
    while (true) {
      bool start = false;
      {
        std::lock_guard lock(state_->mutex);
        // Bytes come before error or end, so what was read earlier is still delivered. With 100
        // bytes held and a buffer of 60, this call gives 60 and the next one 40.
        if (!state_->data.empty()) {
          const std::size_t n = std::min(buffer.size(), state_->data.size());
          std::memcpy(buffer.data(), state_->data.data(), n);
          state_->data.erase(0, n);
          co_return n;
        }
        if (state_->error != 0) co_return std::unexpected(io_error("Failed to read", state_->error));
        if (state_->ended) co_return std::size_t{0};
        if (!state_->in_flight) {
          state_->in_flight = true;
          start = true;
        }
      }
      // Submitted after the lock is released; in_flight is already set, so a second read can't
      // start in between.
      if (start) {
        auto ex = co_await boost::asio::this_coro::executor;
        auto& pool = async::blocking_pool(boost::asio::query(ex, boost::asio::execution::context));
        ReadJob job{fd_, state_};
        pool.submit(std::move(job));
      }
      (void)co_await state_->wake_rx.receive();
    }
  }

private:
  int fd_;
  std::shared_ptr<ReadState> state_;
};

// Writes every byte; gives the errno of a failed write, else 0. A reader that went away
// is EPIPE, never a SIGPIPE for the whole program.
struct WriteJob {
  int fd;
  std::string bytes;
  int operator()() const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = os::write_no_sigpipe(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // A write may take only part: after 40 of 100 bytes the next round starts at offset 40 with
      // 60 left.
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }
};

async::Task<std::expected<void, mcp::TransportError>> write_bytes(int fd, std::string bytes) {
  // The job is a named value: g++ 12 mishandles temporaries and lambda captures that
  // live across a co_await.
  WriteJob job{fd, std::move(bytes)};
  auto write = async::blocking(std::move(job));
  const int err = co_await std::move(write);
  // A reader that went away is reported as not connected, apart from other I/O errors.
  if (err == EPIPE) {
    co_return std::unexpected(mcp::TransportError{mcp::TransportError::Kind::not_connected, "Transport is closed", {}});
  }
  if (err != 0) co_return std::unexpected(io_error("Failed to write", err));
  co_return std::expected<void, mcp::TransportError>();
}

class FdWriter final : public mcp::ByteWriter {
public:
  explicit FdWriter(int fd) : fd_(fd) {}

  // Not a coroutine itself: the bytes are copied before the task is returned, so the view need not
  // outlive this call.
  async::Task<std::expected<void, mcp::TransportError>> write_all(std::string_view bytes) override {
    return write_bytes(fd_, std::string(bytes));
  }

private:
  int fd_;
};

}  // namespace

std::unique_ptr<mcp::ByteReader> make_fd_reader(int fd) { return std::make_unique<FdReader>(fd); }
std::unique_ptr<mcp::ByteWriter> make_fd_writer(int fd) { return std::make_unique<FdWriter>(fd); }

std::unique_ptr<mcp::Transport> make_stdio_transport(std::string name, mcp::UnparsableLines unparsable) {
  // From here on stdout carries protocol messages, and other output printed there would mix with
  // them.
  return std::make_unique<mcp::StreamTransport>(make_fd_reader(STDIN_FILENO), make_fd_writer(STDOUT_FILENO),
                                                std::move(name), unparsable);
}

}  // namespace tovan::acp_protocol
