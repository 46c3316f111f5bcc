#pragma once
// Server-sent events cut from a byte stream that arrives in arbitrary pieces.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::mcp {

struct SseEvent {
  std::string event;  // "message" when the stream names none
  std::string data;   // the data lines joined with '\n'
  std::optional<std::string> id;
};

class SseReader {
public:
  // The events completed by this piece.
  std::vector<SseEvent> feed(std::string_view bytes);

private:
  void line(std::string_view l, std::vector<SseEvent>& out);
  std::string pending_;
  SseEvent current_;
  bool has_data_ = false;
};

}  // namespace tovan::mcp
