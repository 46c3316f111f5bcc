/*
 * Wraps a line source, whose ownership it takes, in a ParsedLineStream that works with
 * StreamParser.
 */
#include "parsed_line_stream.hpp"
#include "tovan/provider/formats/anthropic.hpp"

namespace tovan::provider::formats::anthropic {

MessageStreamPtr response_to_streaming_message(std::unique_ptr<openai::LineSource> lines) {
  return std::make_unique<ParsedLineStream<StreamParser>>(std::move(lines));
}

}  // namespace tovan::provider::formats::anthropic
