// The replies of the speech services as they arrive: a hosted answer under any status,
// a chat-completions answer, and the quoted excerpt of an error body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovan/dictation/transcription.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int status = 100 + data[0] % 500;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)tovan::dictation::hosted_transcript(status, body);
  (void)tovan::dictation::chat_transcript(body);
  (void)tovan::dictation::truncate_error_body(body);
  return 0;
}
