// Request parameters come from the ACP client: the decoder must give a record or an
// error for any text, and the same answer when read from text and from the parsed value
// (apart from positions and repeated keys, which only the text shows).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/acp_methods/local_inference.hpp"

using tovan::acp_methods::LocalInferenceHuggingFaceSearchRequest;
namespace json = tovan::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::Document::parse(text);
  if (!doc) return 0;
  const auto from_text = LocalInferenceHuggingFaceSearchRequest::from_json(doc->root());
  const auto from_value = LocalInferenceHuggingFaceSearchRequest::from_json(json::Node(doc->root().value()));
  // A value in memory has no repeated keys, so text that decodes also decodes as a value.
  if (from_text && (!from_value || *from_value != *from_text)) std::abort();
  return 0;
}
