#pragma once
// One audio clip to text: a multipart upload to a hosted speech-to-text service, or an
// audio content part in a chat-completions request to the active chat provider. Answers
// are read in chunks under a 1 MiB cap.

#include <cstddef>
#include <string>
#include <string_view>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/dictation/dictation_providers.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::dictation {

using async::Task;

inline constexpr std::size_t kMaxTranscriptionBodyBytes = 1'048'576;
inline constexpr std::size_t kMaxQuotedErrorBytes = 8'192;
inline constexpr std::string_view kTranscriptionPrompt =
    "Transcribe the following audio exactly as spoken. Output only the transcription text, with no commentary, "
    "labels, formatting, or explanation.";

// `mime_type` goes out as the uploaded part's type as received; `extension` names the file.
Task<Result<std::string>> transcribe(DictationProvider kind, std::string audio, std::string mime_type,
                                     std::string extension, DictationEndpoints endpoints = {});

Task<Result<std::string>> read_transcription_body(http::HttpResponse& response);
// At most 8 KiB as text (invalid UTF-8 replaced), "... [truncated]" after a cut.
std::string truncate_error_body(std::string_view body);

// What a hosted service's read answer means, and the transcript of a chat-completions
// answer: the decoders of the services' replies.
Result<std::string> hosted_transcript(int status, std::string_view body);
Result<std::string> chat_transcript(std::string_view body);

}  // namespace tovan::dictation
