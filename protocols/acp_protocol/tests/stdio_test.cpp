// The descriptor streams over real pipes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>

#include <tovan/acp_protocol/stdio.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/runtime.hpp>

namespace tovan::acp_protocol {
namespace {

using namespace std::chrono_literals;

// Each end is open until its field holds -1, which tells the destructor to leave it alone.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  // The field becomes -1 before the close, so the destructor can't close the same number twice, by
  // which time it might name another descriptor.
  void close_read() { ::close(std::exchange(read_end, -1)); }
  void close_write() { ::close(std::exchange(write_end, -1)); }
};

// Makes one read of at most 64 bytes. A read of zero bytes comes back as an empty string, and an
// error throws.
async::Task<std::string> read_some(mcp::ByteReader& reader) {
  std::array<char, 64> buffer{};
  auto n = co_await reader.read_some(buffer);
  if (!n) throw std::runtime_error(n.error().display());
  co_return std::string(buffer.data(), *n);
}

TEST(StdioStreamsTest, AnAbandonedReadLosesNoBytesAndTheEndReadsAsZero) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
  Pipe pipe;
  auto reader = make_fd_reader(pipe.read_end);
  // Nothing to read yet: the wait is given up, the blocking read stays in flight.
  auto given_up = runtime.block_on(async::with_timeout(read_some(*reader), 50ms));
  EXPECT_FALSE(given_up);
  ASSERT_EQ(::write(pipe.write_end, "hello", 5), 5);
  // Whichever read took the five bytes off the pipe, this later call with its own buffer must get
  // them.
  EXPECT_EQ(runtime.block_on(read_some(*reader)), "hello");
  // While a write end is open an empty pipe keeps its reader waiting; closing it gives end of
  // input.
  pipe.close_write();
  EXPECT_EQ(runtime.block_on(read_some(*reader)), "");
}

TEST(StdioStreamsTest, WritingToAGoneReaderIsAClosedTransportNotASignal) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
  Pipe pipe;
  auto writer = make_fd_writer(pipe.write_end);
  EXPECT_TRUE(runtime.block_on(writer->write_all("line\n")));
  // With no read end left, a write fails with EPIPE and by default raises SIGPIPE, which would
  // kill the test program.
  pipe.close_read();
  auto failed = runtime.block_on(writer->write_all("more\n"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, mcp::TransportError::Kind::not_connected);
  EXPECT_EQ(failed.error().message, "Transport is closed");
}

}  // namespace
}  // namespace tovan::acp_protocol
