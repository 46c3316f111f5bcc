#pragma once
// The reply that tells the user an automatic compaction failed. The error's own text may
// end its sentence already ("... or start a new session."), so the stop is added only
// when it is missing.

#include <string>
#include <string_view>

namespace tovan::context_mgmt {

inline std::string compaction_failure_reply(std::string_view error) {
  const bool ended = error.ends_with('.') || error.ends_with('!') || error.ends_with('?');
  std::string reply = "Ran into this error trying to compact: ";
  reply += error;
  if (!ended) reply += '.';
  reply += "\n\nPlease try again or create a new session";
  return reply;
}

}  // namespace tovan::context_mgmt
