/*
 * Wraps a source of response lines in a message stream, with the parser type chosen by how server
 * failures are to be reported.
 */
#include "tovan/wire_formats/openai_responses.hpp"

#include "parsed_line_stream.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

// Fixes the failure mode in a default constructor, since ParsedLineStream is given only a parser
// type and the lines.
struct RequestFailedParser : ResponsesStreamParser {
  RequestFailedParser() : ResponsesStreamParser(ServerFailures::RequestFailed) {}
};

}  // namespace

MessageStreamPtr response_to_streaming_message(std::unique_ptr<openai::LineSource> lines, ServerFailures failures) {
  if (failures == ServerFailures::RequestFailed) {
    return std::make_unique<ParsedLineStream<RequestFailedParser>>(std::move(lines));
  }
  return std::make_unique<ParsedLineStream<ResponsesStreamParser>>(std::move(lines));
}

}  // namespace tovan::wire_formats::openai_responses
