/*
 * Runs child processes from Asio coroutines, so waiting for a pipe or for the child's end suspends
 * the coroutine, not the thread. Spawning goes through the blocking ChildProcess; the parent's
 * pipe ends are then made non-blocking and handed to stream descriptors on the caller's executor.
 * The read methods share one buffer per pipe, so bytes read past a line end serve the next call,
 * whichever method that is. Failures come back as Result values. run_process_async ties the parts
 * together: it feeds input and drains both outputs at the same time, and only then waits for the
 * exit status.
 */
#include "tovan/os/async_child_process.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "tovan/base/try.hpp"
#include "tovan/os/pipe_io.hpp"

namespace tovan::os {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// With this token a co_await yields the error code as the first tuple element instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Keeps the number but puts it in the generic category, so it reads as an errno value and compares
// with std::errc. Asio's eof belongs to another category and would be misread here, which is why
// fill tests for it first.
Error asio_error(std::string what, const boost::system::error_code& ec) {
  return Error{std::move(what), std::error_code(ec.value(), std::generic_category()), {}};
}

std::unexpected<Error> closed_error(std::string what) {
  return fail_errno(std::move(what), EBADF);
}

}  // namespace

// ---- reader ----

struct AsyncPipeReader::Impl {
  Impl(const asio::any_io_executor& ex, int fd) : sd(ex, fd) {}
  asio::posix::stream_descriptor sd;
  // May still hold bytes after at_end is set; readers hand those out before they report the end.
  std::string buffered;  // read ahead of a line end
  bool at_end = false;
};

AsyncPipeReader::AsyncPipeReader() = default;
AsyncPipeReader::AsyncPipeReader(AsyncPipeReader&&) noexcept = default;
AsyncPipeReader& AsyncPipeReader::operator=(AsyncPipeReader&&) noexcept = default;
AsyncPipeReader::~AsyncPipeReader() = default;

bool AsyncPipeReader::is_open() const { return impl_ && impl_->sd.is_open(); }

void AsyncPipeReader::close() {
  if (impl_) {
    boost::system::error_code ignored;
    impl_->sd.close(ignored);
  }
}

namespace {

// Reads more bytes into impl.buffered; false at the end of the stream.
template <class Impl>
awaitable<Result<bool>> fill(Impl& impl) {
  // Once the end was seen, the descriptor is not read again, so repeated calls keep giving false.
  if (impl.at_end) {
    co_return false;
  }
  char chunk[16384];
  auto [ec, n] = co_await impl.sd.async_read_some(asio::buffer(chunk), kTuple);
  if (ec == asio::error::eof) {
    impl.at_end = true;
    co_return false;
  }
  if (ec) {
    co_return std::unexpected(asio_error("Failed to read from a child process", ec));
  }
  impl.buffered.append(chunk, n);
  co_return true;
}

}  // namespace

// Takes what an earlier call left in the buffer before reading the pipe: after read_line took "a"
// from "a\nbc", a one-byte buffer gets "b" and "c" stays. Zero bytes mean the end of the stream,
// or that the given buffer was empty.
awaitable<Result<std::size_t>> AsyncPipeReader::read_some(std::span<char> buffer) {
  Impl* impl = impl_.get();
  if (impl == nullptr || !impl->sd.is_open()) {
    co_return closed_error("Failed to read from a child process");
  }
  if (buffer.empty()) {
    co_return 0;
  }
  // The false that fill gives at the end is not tested: the buffer is then still empty, so n below
  // is 0.
  if (impl->buffered.empty()) {
    TOVAN_CO_TRY_VOID(co_await fill(*impl));
  }
  std::size_t n = std::min(buffer.size(), impl->buffered.size());
  std::copy_n(impl->buffered.data(), n, buffer.data());
  impl->buffered.erase(0, n);
  co_return n;
}

// Gives the line without its '\n'; a '\r' before it stays. An empty line is an empty string, while
// the end of the stream is an empty optional.
awaitable<Result<std::optional<std::string>>> AsyncPipeReader::read_line(std::size_t max_length) {
  Impl* impl = impl_.get();
  if (impl == nullptr || !impl->sd.is_open()) {
    co_return closed_error("Failed to read from a child process");
  }
  std::size_t scanned = 0;
  for (;;) {
    auto nl = impl->buffered.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string line = impl->buffered.substr(0, nl);
      impl->buffered.erase(0, nl + 1);
      co_return std::optional<std::string>(std::move(line));
    }
    // The next search starts at the new bytes, so a long line arriving in many chunks is not
    // scanned from its start each time.
    scanned = impl->buffered.size();
    if (scanned > max_length) {
      co_return fail_with("Failed to read from a child process",
                          fmt::format("line longer than {} bytes", max_length));
    }
    TOVAN_CO_TRY(auto more, co_await fill(*impl));
    if (!more) {
      if (impl->buffered.empty()) {
        co_return std::optional<std::string>();
      }
      // A last line without a line end still counts as a line; the buffer is now empty, so the
      // next call reports the end.
      co_return std::optional<std::string>(std::exchange(impl->buffered, {}));
    }
  }
}

awaitable<Result<std::string>> AsyncPipeReader::read_to_end(std::size_t max_bytes) {
  Impl* impl = impl_.get();
  if (impl == nullptr || !impl->sd.is_open()) {
    co_return closed_error("Failed to read from a child process");
  }
  for (;;) {
    TOVAN_CO_TRY(auto more, co_await fill(*impl));
    if (!more) {
      co_return std::exchange(impl->buffered, {});
    }
    if (impl->buffered.size() > max_bytes) {
      // Dropping the bytes and closing the pipe frees the memory at once, and a child that keeps
      // writing gets a write error instead of blocking on a full pipe.
      impl->buffered = {};
      close();
      co_return fail_with("Failed to read from a child process", fmt::format("output longer than {} bytes", max_bytes));
    }
  }
}

// Reads to the end of the stream, so the child is never held up by a full pipe, but keeps only the
// last bytes. With keep = 100, a buffer of 150 is left alone, one of 250 is cut to 100, and 150 at
// the end is cut to 100 too.
awaitable<Result<std::string>> AsyncPipeReader::read_tail(std::size_t keep) {
  Impl* impl = impl_.get();
  if (impl == nullptr || !impl->sd.is_open()) {
    co_return closed_error("Failed to read from a child process");
  }
  for (;;) {
    TOVAN_CO_TRY(auto more, co_await fill(*impl));
    // Trimmed once the buffer holds twice the tail, so each byte is moved about once.
    if (impl->buffered.size() > 2 * keep || (!more && impl->buffered.size() > keep)) {
      impl->buffered.erase(0, impl->buffered.size() - keep);
    }
    if (!more) {
      co_return std::exchange(impl->buffered, {});
    }
  }
}

// ---- writer ----

struct AsyncPipeWriter::Impl {
  Impl(const asio::any_io_executor& ex, int fd) : sd(ex, fd) {}
  asio::posix::stream_descriptor sd;
};

AsyncPipeWriter::AsyncPipeWriter() = default;
AsyncPipeWriter::AsyncPipeWriter(AsyncPipeWriter&&) noexcept = default;
AsyncPipeWriter& AsyncPipeWriter::operator=(AsyncPipeWriter&&) noexcept = default;
AsyncPipeWriter::~AsyncPipeWriter() = default;

bool AsyncPipeWriter::is_open() const { return impl_ && impl_->sd.is_open(); }

void AsyncPipeWriter::close() {
  if (impl_) {
    boost::system::error_code ignored;
    impl_->sd.close(ignored);
  }
}

// The view is not copied: the bytes must stay alive until the coroutine has finished.
awaitable<Result<>> AsyncPipeWriter::write_all(std::string_view bytes) {
  Impl* impl = impl_.get();
  const char* what = "Failed to write to a child process";
  if (impl == nullptr || !impl->sd.is_open()) {
    co_return closed_error(what);
  }
  // The write itself is ours rather than Asio's so that a child that stopped reading
  // gives EPIPE instead of a SIGPIPE for the whole program.
  while (!bytes.empty()) {
    ssize_t n = write_no_sigpipe(impl->sd.native_handle(), bytes.data(), bytes.size());
    if (n >= 0) {
      // A pipe may take only part of the data; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN) {
      co_return fail_errno(what);
    }
    // EAGAIN means the pipe is full, which shows up only because spawn made the descriptor
    // non-blocking. The coroutine sleeps until there is room, then tries again.
    auto [ec] = co_await impl->sd.async_wait(asio::posix::descriptor_base::wait_write, kTuple);
    if (ec) {
      co_return std::unexpected(asio_error(what, ec));
    }
  }
  co_return Result<>{};
}

// ---- process ----

struct AsyncChildProcess::Impl {
  Impl(const asio::any_io_executor& ex, ChildProcess c) : executor(ex), child(std::move(c)) {}
  asio::any_io_executor executor;
  // Declared before the pidfd and the pipes, so it is destroyed after them: the parent's ends are
  // closed by the time the child is killed and reaped.
  ChildProcess child;
  std::optional<asio::posix::stream_descriptor> pidfd;
  AsyncPipeWriter in;
  AsyncPipeReader out;
  AsyncPipeReader err;
};

Result<AsyncChildProcess> AsyncChildProcess::spawn(const asio::any_io_executor& executor,
                                                   const SpawnOptions& options, ExitWatch watch) {
  TOVAN_TRY(auto child, ChildProcess::spawn(options));
  auto impl = std::make_unique<Impl>(executor, std::move(child));
  auto wrap_reader = [&](UniqueFd fd, AsyncPipeReader& r) {
    if (fd) {
      // write_all relies on EAGAIN to know when to suspend; a blocking descriptor would stall the
      // executor's thread. A stream that is not piped gives an invalid descriptor, so its reader
      // or writer stays without an Impl and its calls fail with EBADF.
      set_non_blocking(fd.get(), true);
      r.impl_ = std::make_unique<AsyncPipeReader::Impl>(executor, fd.release());
    }
  };
  if (UniqueFd fd = impl->child.take_stdin()) {
    set_non_blocking(fd.get(), true);
    impl->in.impl_ = std::make_unique<AsyncPipeWriter::Impl>(executor, fd.release());
  }
  wrap_reader(impl->child.take_stdout(), impl->out);
  wrap_reader(impl->child.take_stderr(), impl->err);
  if (watch == ExitWatch::Auto) {
    // The child is ours and not yet reaped, so the pid cannot have been reused.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, impl->child.pid(), 0));
    // When the call fails, pidfd stays empty and wait falls back to polling.
    if (fd >= 0) {  // close-on-exec already
      impl->pidfd.emplace(executor, fd);
    }
  }
  return AsyncChildProcess(std::move(impl));
}

AsyncChildProcess::AsyncChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AsyncChildProcess::AsyncChildProcess(AsyncChildProcess&&) noexcept = default;
AsyncChildProcess& AsyncChildProcess::operator=(AsyncChildProcess&&) noexcept = default;
// Impl's ChildProcess kills the group and reaps the child unless it was waited for.
AsyncChildProcess::~AsyncChildProcess() = default;

pid_t AsyncChildProcess::pid() const { return impl_->child.pid(); }
// The pipes live in the heap-allocated Impl, so these references stay valid when the
// AsyncChildProcess is moved.
AsyncPipeWriter& AsyncChildProcess::stdin_pipe() { return impl_->in; }
AsyncPipeReader& AsyncChildProcess::stdout_pipe() { return impl_->out; }
AsyncPipeReader& AsyncChildProcess::stderr_pipe() { return impl_->err; }
Result<> AsyncChildProcess::kill_group(int signal) { return impl_->child.kill_group(signal); }
std::optional<ExitStatus> AsyncChildProcess::status() const { return impl_->child.status(); }

awaitable<Result<ExitStatus>> AsyncChildProcess::wait() {
  Impl* impl = impl_.get();
  std::string what = fmt::format("Failed to wait for process {}", impl->child.pid());
  std::optional<asio::steady_timer> timer;
  auto delay = std::chrono::milliseconds(1);
  for (;;) {
    // Asked before any suspension, so a child that has already ended is reported at once. The
    // pidfd only signals the end; this call is what reaps the child and gets its status.
    TOVAN_CO_TRY(auto done, impl->child.try_wait());
    if (done) {
      co_return *done;
    }
    boost::system::error_code ec;
    if (impl->pidfd) {
      std::tie(ec) = co_await impl->pidfd->async_wait(asio::posix::descriptor_base::wait_read, kTuple);
    } else {
      // No pidfd: poll, backing off to 50 ms. No SIGCHLD handler, which would fight with
      // other users of the signal.
      if (!timer) {
        timer.emplace(impl->executor);
      }
      timer->expires_after(delay);
      // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
      delay = std::min(delay * 2, std::chrono::milliseconds(50));
      std::tie(ec) = co_await timer->async_wait(kTuple);
    }
    if (ec) {
      co_return std::unexpected(asio_error(what, ec));
    }
  }
}

awaitable<Result<ProcessOutput>> run_process_async(SpawnOptions options, std::string input) {
  using namespace asio::experimental::awaitable_operators;
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto ex = co_await asio::this_coro::executor;
  TOVAN_CO_TRY(auto child, AsyncChildProcess::spawn(ex, options));
  AsyncPipeWriter& in = child.stdin_pipe();
  // The closure is a named local because the coroutine reaches its captures through it; a
  // temporary one could be gone before the coroutine resumes.
  auto feed = [&]() -> awaitable<Result<>> {
    // No co_await inside a conditional expression: g++ 12 destroys its temporaries wrongly.
    Result<> r;
    if (!input.empty()) {
      r = co_await in.write_all(input);
    }
    // Closed after a failed write and for empty input too: a child that reads to the end of its
    // input would otherwise wait forever, and its outputs would never end.
    in.close();
    // A child that exits without reading all of its input is not a failure of the run.
    if (!r && r.error().code == std::errc::broken_pipe) {
      co_return Result<>{};
    }
    co_return r;
  };
  // All three run together, since a child blocked on a full output pipe stops reading its input.
  // Errors are values, not exceptions, so a failure in one does not cancel the others; the results
  // are checked once all have finished.
  auto [fed, out, err] = co_await (feed() && child.stdout_pipe().read_to_end() &&
                                   child.stderr_pipe().read_to_end());
  TOVAN_CO_TRY_VOID(fed);
  TOVAN_CO_TRY_VOID(out);
  TOVAN_CO_TRY_VOID(err);
  // The ends of both outputs do not prove that the child has exited, so its status is awaited
  // separately. An early return above destroys child, which kills its group.
  TOVAN_CO_TRY(auto status, co_await child.wait());
  co_return ProcessOutput{status, std::move(*out), std::move(*err)};
}

}  // namespace tovan::os
