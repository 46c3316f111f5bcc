#pragma once
// What a reply shows when the model's answer has nothing in it.

#include <string_view>

#include <tovan/conversation/message.hpp>

namespace tovan::reply_stream {

inline constexpr std::string_view kEmptyResponseText =
    "The model returned an empty response. Please resend your message to continue.";
// The report of an answer with nothing in it: a failure the user is shown and the model never
// reads, so a run without a terminal ends as failed, as every run without an answer does.
conversation::Message empty_answer_message();

}  // namespace tovan::reply_stream
