#pragma once
// A request body written as it is sent instead of held whole: a transfer reads it from its
// first byte in pieces, and a retry, a redirect or a refreshed credential reads it again
// from the start. A body of many megabytes then costs the buffer of one piece.

#include <cstddef>
#include <memory>
#include <string>

namespace tovan::provider {

// Reads one body once, in order.
class BodyCursor {
public:
  virtual ~BodyCursor() = default;
  // Writes the next bytes, at most `room`, at `out` and returns how many; fewer than
  // `room` only at the end, 0 once the body is read.
  virtual std::size_t read(char* out, std::size_t room) = 0;
};

class BodySource {
public:
  virtual ~BodySource() = default;
  // The body's length in bytes: what every cursor reads in all.
  [[nodiscard]] virtual std::size_t size() const = 0;
  // A cursor at the body's first byte. The source outlives its cursors.
  [[nodiscard]] virtual std::unique_ptr<BodyCursor> open() const = 0;
};

// A body already written as one text, read from it.
[[nodiscard]] std::shared_ptr<const BodySource> text_body(std::string text);

}  // namespace tovan::provider
