#pragma once
// The chat-completions request body read as it is sent: the bytes of `body_text`, but
// written a message at a time as the transfer reads them, each long text escaped in
// stretches where it lies. A large prompt is then held by its message alone.

#include <cstddef>
#include <memory>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/body_source.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/pieced_json.hpp"
#include "tovan/wire_formats/openai.hpp"

namespace tovan::wire_formats::openai {

// `body_text(head, messages, options, join_runs)` as a source. It reads the messages
// where they lie: they stay unchanged while any cursor of it reads. `stretch` is how much
// of a long text is escaped at a time.
[[nodiscard]] std::shared_ptr<const provider::BodySource> body_source(
    Json&& head, const std::vector<conversation::Message>& messages, const FormatOptions& options,
    bool join_runs = false, std::size_t stretch = provider::PiecedJsonReader::kStretch);

}  // namespace tovan::wire_formats::openai
