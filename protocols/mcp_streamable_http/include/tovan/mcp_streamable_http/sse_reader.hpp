#pragma once
// Server-sent events cut from a byte stream that arrives in arbitrary pieces.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::mcp_streamable_http {

struct SseEvent {
  std::string event;  // "message" when the stream names none
  std::string data;   // the data lines joined with '\n'
  std::optional<std::string> id;
};

class SseReader {
public:
  // The events completed by this piece.
  std::vector<SseEvent> feed(std::string_view bytes);

  // What a reconnection needs: the last event id seen (also on an event without data)
  // and the delay the server asked for.
  [[nodiscard]] const std::optional<std::string>& last_event_id() const { return last_event_id_; }
  [[nodiscard]] std::optional<std::chrono::milliseconds> retry() const { return retry_; }

private:
  void line(std::string_view l, std::vector<SseEvent>& out);
  std::string pending_;
  SseEvent current_;
  bool has_data_ = false;
  std::optional<std::string> last_event_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace tovan::mcp_streamable_http
