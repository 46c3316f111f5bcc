#include "tovan/openai_compatible/responses_stream.hpp"

#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/provider/formats/openai_responses.hpp"

namespace tovan::openai_compatible {

namespace responses = provider::formats::openai_responses;

provider::MessageStreamPtr responses_stream(http::HttpResponse response, provider::RequestLog log) {
  return responses_stream(body_lines(std::move(response)), std::move(log));
}

provider::MessageStreamPtr responses_stream(std::unique_ptr<provider::formats::openai::LineSource> lines,
                                            provider::RequestLog log) {
  return logged_stream(responses::response_to_streaming_message(std::move(lines), responses::ServerFailures::RequestFailed),
                       std::move(log));
}

}  // namespace tovan::openai_compatible
