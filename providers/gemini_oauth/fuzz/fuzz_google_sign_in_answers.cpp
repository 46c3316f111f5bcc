// Reads arbitrary text as what Google sends back to a sign-in: a credentials file, a
// token answer, a Code Assist answer line. Nothing crashes; a data line stays one.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/gcpauth/gcp_auth.hpp"
#include "tovan/gemini_oauth/gemini_oauth_provider.hpp"
#include "tovan/gemini_oauth/setup_data.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)gcpauth::parse_credentials(text, gcpauth::GcpAuthSettings{});
  (void)gemini_oauth::read_token_response(text);
  (void)gemini_oauth::retry_after_seconds(text);
  const std::string line = "data: " + std::string(text);
  if (!gemini_oauth::unwrap_code_assist_line(line).starts_with("data: ")) std::abort();
  (void)gemini_oauth::unwrap_code_assist_line(std::string(text));
  return 0;
}
