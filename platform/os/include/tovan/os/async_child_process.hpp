#pragma once
// A child process driven from the coroutine runtime: its pipes are read and written
// without blocking a thread, and its end is awaited through a pidfd (or by polling where
// the kernel has none). Operations follow the awaiting coroutine's cancellation slot; a
// cancelled operation fails with operation_canceled. Like ChildProcess, the whole
// process group is killed when the handle is released before the child was waited for.
// An object must outlive the operations awaited on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovan/base/line_limit.hpp"
#include "tovan/os/child_process.hpp"

namespace tovan::os {

// The parent's reading end of a child's output stream.
class AsyncPipeReader {
public:
  AsyncPipeReader();
  AsyncPipeReader(AsyncPipeReader&&) noexcept;
  AsyncPipeReader& operator=(AsyncPipeReader&&) noexcept;
  ~AsyncPipeReader();

  [[nodiscard]] bool is_open() const;
  // Some bytes into `buffer`; 0 at the end of the stream.
  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer);
  // One line without its '\n' (a final line without one counts); nothing at the end of the
  // stream. A line longer than `max_length` fails.
  boost::asio::awaitable<Result<std::optional<std::string>>> read_line(std::size_t max_length = base::kMaxLineBytes);
  // Everything up to the end of the stream. Past `max_bytes` it fails and closes the pipe,
  // so that a child still writing gets a broken pipe instead of stalling on a full one.
  boost::asio::awaitable<Result<std::string>> read_to_end(std::size_t max_bytes = base::kMaxOutputBytes);
  // Reads to the end of the stream and keeps only its last `keep` bytes: for a stream read
  // for as long as the child lives, such as its log.
  boost::asio::awaitable<Result<std::string>> read_tail(std::size_t keep);
  void close();

private:
  friend class AsyncChildProcess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The parent's writing end of a child's standard input.
class AsyncPipeWriter {
public:
  AsyncPipeWriter();
  AsyncPipeWriter(AsyncPipeWriter&&) noexcept;
  AsyncPipeWriter& operator=(AsyncPipeWriter&&) noexcept;
  ~AsyncPipeWriter();

  [[nodiscard]] bool is_open() const;
  // Writes every byte. A child that closed its input gives an error with code EPIPE.
  boost::asio::awaitable<Result<>> write_all(std::string_view bytes);
  // Closing tells the child that its input has ended.
  void close();

private:
  friend class AsyncChildProcess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class AsyncChildProcess {
public:
  // How the end of the child is noticed.
  enum class ExitWatch { Auto, Polling };

  [[nodiscard]] static Result<AsyncChildProcess> spawn(const boost::asio::any_io_executor& executor,
                                                       const SpawnOptions& options,
                                                       ExitWatch watch = ExitWatch::Auto);

  AsyncChildProcess(AsyncChildProcess&&) noexcept;
  AsyncChildProcess& operator=(AsyncChildProcess&&) noexcept;
  ~AsyncChildProcess();

  [[nodiscard]] pid_t pid() const;
  // The piped streams (closed readers and writers for streams that are not piped). They
  // may be moved out to be served by other coroutines.
  [[nodiscard]] AsyncPipeWriter& stdin_pipe();
  [[nodiscard]] AsyncPipeReader& stdout_pipe();
  [[nodiscard]] AsyncPipeReader& stderr_pipe();

  // Waits for the child to end and reaps it.
  boost::asio::awaitable<Result<ExitStatus>> wait();
  // Sends `signal` to the whole process group; a no-op once the child is reaped.
  [[nodiscard]] Result<> kill_group(int signal);
  [[nodiscard]] std::optional<ExitStatus> status() const;

private:
  struct Impl;
  explicit AsyncChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs the child on the current coroutine's executor, writes `input` to its standard
// input (then closes it), collects both output streams concurrently and waits for its end.
// The stream modes of `options` are replaced by pipes. On failure or cancellation the
// process group is killed.
boost::asio::awaitable<Result<ProcessOutput>> run_process_async(SpawnOptions options,
                                                                std::string input = {});

}  // namespace tovan::os
