#pragma once
// The diagnostic text of the message records: the type name and every field by name in
// declared order, "None" or "Some(...)" for optional values, variants by name.

#include <string>

#include "tovan/conversation/message.hpp"

namespace tovan::conversation {

std::string debug_text(const Message& message);
std::string debug_text(const MessageContent& item);
std::string debug_text(const MessageMetadata& metadata);
std::string debug_text(const MessageUsage& usage);
std::string debug_text(const InferenceMetadata& inference);
std::string debug_text(const ActionRequiredData& data);
std::string debug_text(const McpContent& item);

}  // namespace tovan::conversation
