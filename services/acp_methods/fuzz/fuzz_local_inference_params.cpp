// The parameters of the local-inference methods come from the ACP client: for any text
// and any of the methods the router decodes them into an answer without failing, and
// the answer is one of the two invalid-params errors. A settings record that reads is
// written back and read again to the same record, unless a number was too large for
// its 32-bit float and was written as null.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/acp_methods/local_inference_records.hpp"
#include "tovan/acp_methods/local_inference_requests.hpp"

namespace json = tovan::json;
namespace records = tovan::acp_methods::local_inference;

namespace {

template <class Decode, class Encode>
void round_trip(const json::Node& node, Decode decode, Encode encode) {
  auto read = decode(node);
  if (!read) return;
  const tovan::Json written = encode(*read);
  auto again = decode(json::Node(written));
  if (!again) {
    if (written.dump().find("null") == std::string::npos) std::abort();
    return;
  }
  if (!(*again == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 10> methods = {
      "models/list",          "models/download", "models/download/progress", "models/download/cancel",
      "models/delete",        "models/evict",    "models/settings/read",     "models/settings/update",
      "huggingface/repo/variants", "chat-templates/builtin/list"};
  if (size == 0) return 0;
  const std::string method = "_tovan/unstable/local-inference/" + std::string(methods[data[0] % methods.size()]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto doc = json::Document::parse(text);
  if (!doc) return 0;
  for (const auto& node : {doc->root(), json::Node(doc->root().value())}) {
    auto answer = tovan::acp_methods::local_inference::refuse_request(method, node);
    if (!answer || answer->code != -32602) std::abort();
    round_trip(node, records::decode_model_settings, records::encode_model_settings);
    round_trip(node, records::decode_sampling, records::encode_sampling);
    round_trip(node, records::decode_chat_template, records::encode_chat_template);
  }
  return 0;
}
