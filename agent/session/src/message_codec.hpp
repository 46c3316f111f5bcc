#pragma once
// The stored JSON texts of messages, through the conversation model's own encoders and
// decoders, with the store's rules on top (undecodable metadata reads as the default).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/session/error.hpp"

namespace tovan::session {

// `content_json`: one JSON array of content items.
Result<std::vector<conversation::MessageContent>> read_stored_content(std::string_view text);
std::string stored_content_text(const std::vector<conversation::MessageContent>& content);
// `metadata_json`: anything that does not decode gives the default metadata.
conversation::MessageMetadata read_stored_metadata(std::string_view text);
std::string stored_metadata_text(const conversation::MessageMetadata& metadata);
// One message object of a legacy session file.
Result<conversation::Message> read_legacy_message(const conversation::Json& value);

// A path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tovan::session
