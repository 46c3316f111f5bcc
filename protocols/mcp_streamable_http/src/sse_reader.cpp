#include "tovan/mcp_streamable_http/sse_reader.hpp"

#include <algorithm>

namespace tovan::mcp_streamable_http {

std::vector<SseEvent> SseReader::feed(std::string_view bytes) {
  std::vector<SseEvent> out;
  if (overflowed_) {
    return out;
  }
  // What was held back has no line end but perhaps a final CR: a long line is not
  // searched again with every piece.
  const std::size_t searched = pending_.empty() ? 0 : pending_.size() - 1;
  pending_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const auto nl = pending_.find_first_of("\r\n", std::max(start, searched));
    if (nl == std::string::npos) {
      break;
    }
    // A CR at the very end may be half of a CRLF: wait for the next piece.
    if (pending_[nl] == '\r' && nl + 1 == pending_.size()) {
      break;
    }
    line(std::string_view(pending_).substr(start, nl - start), out);
    start = nl + ((pending_[nl] == '\r' && pending_[nl + 1] == '\n') ? 2 : 1);
  }
  pending_.erase(0, start);
  if (pending_.size() + current_.data.size() > max_event_bytes_) {
    overflowed_ = true;
    pending_ = std::string();
    current_ = SseEvent{};
    has_data_ = false;
  }
  return out;
}

void SseReader::line(std::string_view l, std::vector<SseEvent>& out) {
  if (l.empty()) {
    if (has_data_) {
      if (current_.event.empty()) {
        current_.event = "message";
      }
      out.push_back(std::move(current_));
    }
    current_ = SseEvent{};
    has_data_ = false;
    return;
  }
  if (l.front() == ':') {
    return;  // a comment (keep-alive)
  }
  const auto colon = l.find(':');
  std::string_view field = l.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') {
    value.remove_prefix(1);
  }
  if (field == "data") {
    if (has_data_) {
      current_.data += '\n';
    }
    current_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    current_.event = std::string(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) {
      current_.id = std::string(value);
      last_event_id_ = current_.id;
    }
  } else if (field == "retry") {
    if (!value.empty() && value.size() <= 9 &&
        value.find_first_not_of("0123456789") == std::string_view::npos) {
      retry_ = std::chrono::milliseconds(std::stoll(std::string(value)));
    }
  }
}

}  // namespace tovan::mcp_streamable_http
