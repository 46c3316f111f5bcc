#pragma once
// The repair of a conversation whose turn stopped before its answer (interrupted, failed
// or killed): open tool requests get error responses, an unanswered prompt is dropped,
// and an assistant line closes the turn, so the next prompt stands on its own.

#include "tovan/conversation/conversation.hpp"

namespace tovan::conversation {

// The tool responses' texts: `interrupted` when the user stopped the turn, else a failure.
// True when the closing assistant line was appended (it is then the last message).
bool close_unanswered_turn(Conversation& conversation, bool interrupted);

}  // namespace tovan::conversation
