#pragma once
// The process's standard input and output as the byte streams of a connection. Reads
// and writes are plain blocking calls on the runtime's blocking pool, so any kind of
// file works (pipe, terminal, regular file); a read abandoned by cancellation keeps
// running and its bytes go to the next read.

#include <memory>

#include <tovan/mcp/stream_transport.hpp>

namespace tovan::acp_protocol {

// Neither takes ownership of the descriptor.
[[nodiscard]] std::unique_ptr<mcp::ByteReader> make_fd_reader(int fd);
[[nodiscard]] std::unique_ptr<mcp::ByteWriter> make_fd_writer(int fd);

// One JSON message per line over standard input and output; a line that is no JSON is
// answered with -32700 unless `unparsable` drops it.
[[nodiscard]] std::unique_ptr<mcp::Transport> make_stdio_transport(
    std::string name = "stdio", mcp::UnparsableLines unparsable = mcp::UnparsableLines::answer);

}  // namespace tovan::acp_protocol
