/*
 * Wraps the fixed empty-response text in a failure message of kind Other, copying it into an owned
 * string.
 */
#include "tovan/reply_stream/empty_answer.hpp"

#include <string>

#include <tovan/conversation/provider_error_texts.hpp>

namespace tovan::reply_stream {

conversation::Message empty_answer_message() {
  return conversation::failure_message(conversation::ErrorContentKind::Other, std::string(kEmptyResponseText));
}

}  // namespace tovan::reply_stream
