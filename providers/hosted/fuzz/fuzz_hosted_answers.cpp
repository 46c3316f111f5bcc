// Reads arbitrary text as what the hosted services and Vertex AI's policy service send
// back. Nothing crashes; listings come out sorted and the policy keeps only texts.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/gcpvertexai/model_policy.hpp"
#include "tovan/hosted/litellm_model_metadata.hpp"
#include "tovan/hosted/litellm_provider.hpp"
#include "tovan/hosted/nanogpt_provider.hpp"
#include "tovan/hosted/ollama_cloud_provider.hpp"
#include "tovan/hosted/tetrate_provider.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input has no terminating zero, so its length must travel with it.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hosted::nanogpt_subscription_active(text);
  // Input is split at line ends, so a newline inside a name or value would mean that two lines had
  // run together.
  for (const auto& [name, value] : hosted::parse_custom_header_lines(text)) {
    if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos) std::abort();
  }
  // The false argument turns off exceptions: text that is not JSON gives a discarded value, and
  // the run ends after the checks on plain text.
  auto json = provider::Json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  if (json.is_object()) (void)hosted::tetrate_error_from_payload(json, "v1/models");
  // An error result is fine for arbitrary input; only a returned list must be sorted.
  if (auto ids = hosted::nanogpt_tool_models(json); ids && !std::is_sorted(ids->begin(), ids->end())) std::abort();
  if (auto models = hosted::litellm_model_entries(json)) {
    for (const auto& m : *models) {
      if (m.name.find("/*") != std::string::npos) std::abort();
    }
  }
  (void)hosted::ollama_context_length(json);
  if (auto allowed = gcpvertexai::allowed_values(json)) {
    // A policy that yields a list must yield at least one value.
    if (allowed->empty()) std::abort();
    (void)gcpvertexai::is_model_allowed("gemini-2.5-pro", *allowed);
    (void)gcpvertexai::is_model_allowed("claude-opus-4-1@20250805", *allowed);
  }
  return 0;
}
