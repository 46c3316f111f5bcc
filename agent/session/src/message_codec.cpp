/*
 * Carries message content and metadata between the store's text and the conversation types,
 * leaving the format to the conversation encoders and decoders. A content list or message that
 * does not decode becomes a json error with the decoder's own text. A metadata failure is not
 * reported, so a caller that must notice it has to decode the text itself.
 */
#include "message_codec.hpp"

#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"

namespace tovan::session {

Result<std::vector<conversation::MessageContent>> read_stored_content(std::string_view text) {
  auto r = conversation::parse_content_list(text);
  if (!r) {
    return fail(ErrorKind::json, r.error().text());
  }
  return std::move(*r);
}

std::string stored_content_text(const std::vector<conversation::MessageContent>& content) {
  return conversation::content_list_to_json_text(content);
}

conversation::MessageMetadata read_stored_metadata(std::string_view text) {
  auto r = conversation::metadata_from_json_text(text);
  return r ? std::move(*r) : conversation::MessageMetadata{};
}

std::string stored_metadata_text(const conversation::MessageMetadata& metadata) {
  return conversation::metadata_to_json_text(metadata);
}

Result<conversation::Message> read_legacy_message(const conversation::Json& value) {
  auto r = conversation::message_from_json(value);
  if (!r) {
    return fail(ErrorKind::json, r.error().text());
  }
  return std::move(*r);
}

}  // namespace tovan::session
