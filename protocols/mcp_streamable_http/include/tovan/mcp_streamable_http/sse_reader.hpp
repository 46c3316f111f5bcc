#pragma once
// Server-sent events cut from a byte stream that arrives in arbitrary pieces. An event
// (its data and the line still open) has a budget: past it the reader gives nothing more.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/line_limit.hpp>

namespace tovan::mcp_streamable_http {

struct SseEvent {
  std::string event;  // "message" when the stream names none
  std::string data;   // the data lines joined with '\n'
  std::optional<std::string> id;
};

class SseReader {
public:
  explicit SseReader(std::size_t max_event_bytes = base::kMaxLineBytes) : max_event_bytes_(max_event_bytes) {}

  // The events completed by this piece.
  std::vector<SseEvent> feed(std::string_view bytes);
  // An event went past the budget; the stream is to be given up.
  [[nodiscard]] bool overflowed() const { return overflowed_; }
  [[nodiscard]] std::size_t max_event_bytes() const { return max_event_bytes_; }

  // What a reconnection needs: the last event id seen (also on an event without data)
  // and the delay the server asked for.
  [[nodiscard]] const std::optional<std::string>& last_event_id() const { return last_event_id_; }
  [[nodiscard]] std::optional<std::chrono::milliseconds> retry() const { return retry_; }

private:
  void line(std::string_view l, std::vector<SseEvent>& out);
  std::size_t max_event_bytes_;
  bool overflowed_ = false;
  std::string pending_;
  SseEvent current_;
  bool has_data_ = false;
  std::optional<std::string> last_event_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace tovan::mcp_streamable_http
