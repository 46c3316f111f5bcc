#pragma once
// The body of a streamed Responses answer as a message stream: text as it arrives, one
// closing message with the tool calls, reasoning and usage, every item logged.

#include "tovan/http/http_client.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/request_log.hpp"

namespace tovan::openai_compatible {

// The server's own failure events come out as RequestFailed.
provider::MessageStreamPtr responses_stream(http::HttpResponse response, provider::RequestLog log);
// The same over any line source (other transports, tests).
provider::MessageStreamPtr responses_stream(std::unique_ptr<wire_formats::openai::LineSource> lines,
                                            provider::RequestLog log);

}  // namespace tovan::openai_compatible
