// Feeds one line to the request frame of a built-in server, as a client's first message
// and as a later one, and checks that argument decoding failures never leave as errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tovan/mcp_builtin/request_frame.hpp>
#include <tovan/mcp/stream_transport.hpp>

namespace {

using namespace tovan;

// A required string, a defaulted list and a required flag let inputs fail by a missing field or a
// wrong type, or succeed without tags.
struct Params {
  std::string text;
  std::vector<std::string> tags;
  bool flag = false;
  static json::Result<Params> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct Params");
    Params out;
    out.text = r.required<std::string>("text");
    out.tags = r.defaulted<std::vector<std::string>>("tags", {});
    out.flag = r.required<bool>("flag");
    return r.finish(std::move(out));
  }
};

// Built once and shared by all inputs; callers get it as const, so a request cannot add or replace
// tools for the next.
const mcp_builtin::BuiltinServer& server() {
  static const mcp_builtin::BuiltinServer s = [] {
    mcp_builtin::BuiltinServer out;
    out.name = "tovan-fuzz";
    out.tools.add_tool<Params>("t", "d", Json::object(),
                               [](Params p, const mcp_builtin::ToolCall&) -> mcp_builtin::ToolOutcome {
                                 return mcp_builtin::text_result(p.text);
                               });
    out.resources = mcp_builtin::ResourceTable{
        [] { return Json::array(); },
        [](std::string_view uri) -> std::optional<Json> {
          // One known URI keeps both the found and the unknown answer within reach.
          if (uri != "ui://x") return std::nullopt;
          return Json::object();
        }};
    return out;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto framed = mcp::decode_line(std::string_view(reinterpret_cast<const char*>(data), size));
  // Only a complete message holding a request goes further; other lines and messages end here.
  if (framed.kind != mcp::FramedLine::Kind::message) return 0;
  const auto* request = std::get_if<mcp::Request>(&*framed.message);
  if (request == nullptr) return 0;
  const auto& meta = mcp::meta_of(request->params);
  (void)mcp_builtin::missing_meta_fields(meta.is_object() ? meta : Json::object());
  for (bool per_request : {false, true}) {
    // A fresh connection each round keeps an initialize in the first round from affecting the
    // second.
    mcp_builtin::Connection connection;
    if (per_request) connection.set_per_request();
    auto answer = mcp_builtin::handle_request(server(), connection, *request);
    // The message is checked along with the code because -32602 is also the right answer for other
    // failures, such as an unknown tool.
    if (!answer && request->method == "tools/call" && answer.error().code == -32602 &&
        answer.error().message.starts_with("failed to deserialize parameters:")) {
      std::abort();
    }
    if (answer && !answer->is_object()) std::abort();
  }
  return 0;
}
