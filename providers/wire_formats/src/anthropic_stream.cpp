/*
 * Wraps a source of response lines in a message stream that parses them with StreamParser, taking
 * ownership of the source.
 */
#include "parsed_line_stream.hpp"
#include "tovan/wire_formats/anthropic.hpp"

namespace tovan::wire_formats::anthropic {

using namespace tovan::provider;

MessageStreamPtr response_to_streaming_message(std::unique_ptr<openai::LineSource> lines) {
  return std::make_unique<ParsedLineStream<StreamParser>>(std::move(lines));
}

}  // namespace tovan::wire_formats::anthropic
