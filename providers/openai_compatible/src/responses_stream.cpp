/*
 * Turns a Responses answer into a logged message stream. The overload taking an HTTP response
 * splits its body into lines and passes them to the other, which parses the events and wraps the
 * result so that items pass through the log. Lines recorded beforehand can enter there without
 * HTTP.
 */
#include "tovan/openai_compatible/responses_stream.hpp"

#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/wire_formats/openai_responses.hpp"

namespace tovan::openai_compatible {

namespace responses = wire_formats::openai_responses;

provider::MessageStreamPtr responses_stream(http::HttpResponse response, provider::RequestLog log) {
  return responses_stream(body_lines(std::move(response)), std::move(log));
}

provider::MessageStreamPtr responses_stream(std::unique_ptr<wire_formats::openai::LineSource> lines,
                                            provider::RequestLog log) {
  return logged_stream(responses::response_to_streaming_message(std::move(lines), responses::ServerFailures::RequestFailed),
                       std::move(log));
}

}  // namespace tovan::openai_compatible
