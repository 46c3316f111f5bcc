#pragma once
// Whether a streamed answer held any event at all. A server that answers 200 with a web
// page or a plain JSON error speaks no event stream; its lines would all be skipped and
// the answer would look empty. What came back is kept short so the error can name it.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/provider/provider_error.hpp"

namespace tovan::wire_formats {

using provider::ProviderError;

class WireFormatCheck {
public:
  // Every line of the body, before it goes to the parser; the first "data:" line is the
  // first event.
  void note(std::string_view line);
  [[nodiscard]] bool saw_event() const { return saw_event_; }
  // The failure of a body that ended without an event, naming its content type and the
  // start of what it held; its control characters are kept for the printer to show.
  [[nodiscard]] ProviderError error(const std::optional<std::string>& content_type) const;

private:
  bool saw_event_ = false;
  bool cut_ = false;
  std::string excerpt_;
};

}  // namespace tovan::wire_formats
