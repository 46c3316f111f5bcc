#pragma once
// In-memory byte pipes for servers that run inside the program and for tests: two
// connected ends, each reading what the other writes. Dropping a writer ends the other
// side's reading.

#include <memory>
#include <utility>

#include <tovan/mcp/stream_transport.hpp>

namespace tovan::mcp {

struct PipeEnd {
  std::unique_ptr<ByteReader> reader;
  std::unique_ptr<ByteWriter> writer;
};

// A one-way pipe holding at most `capacity` bytes not yet read (64 KiB by default).
std::pair<std::unique_ptr<ByteReader>, std::unique_ptr<ByteWriter>> make_byte_pipe(std::size_t capacity = 64 * 1024);

// Two ends of a duplex pipe.
std::pair<PipeEnd, PipeEnd> make_duplex_pipe(std::size_t capacity = 64 * 1024);

// A client transport and a server transport joined by a duplex pipe.
std::pair<std::unique_ptr<Transport>, std::unique_ptr<Transport>> make_in_process_transports();

}  // namespace tovan::mcp
