/*
 * Turns a Google answer into the conversation's own content and token usage. part_to_content reads
 * one response part at a time and yields text, thinking or a tool request, or nothing when the
 * part holds none of these. The caller owns the signature it passes in, and a part that carries
 * one replaces it, so parts must be given in the order received. get_usage works apart from that
 * state and treats missing, negative and non-integer counts alike, as unknown.
 */
#include <limits>

#include <fmt/format.h>

#include "tovan/wire_formats/google.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/uuid.hpp"
#include "tovan/wire_formats/log_target.hpp"

namespace tovan::wire_formats::google {

using namespace tovan::provider;

using namespace tovan::conversation;

namespace {

bool valid_function_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A non-negative JSON integer, kept as its low 32 bits.
std::optional<std::int32_t> count(const Json& usage, const char* key) {
  auto it = usage.find(key);
  if (it == usage.end()) return std::nullopt;
  std::uint64_t value = 0;
  if (it->is_number_unsigned()) {
    value = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    const auto signed_value = it->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    value = static_cast<std::uint64_t>(signed_value);
  } else {
    return std::nullopt;
  }
  // Goes through unsigned 32 bits so that a large count wraps instead of being refused: 4294967303
  // gives 7, and 3000000000 gives -1294967296.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Adds as unsigned because signed overflow is undefined in C++; 2147483647 plus 1 gives
// -2147483648.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

std::optional<MessageContent> part_to_content(const Json& part, std::optional<std::string>& signature) {
  if (!part.is_object()) return std::nullopt;
  std::optional<std::string> own;
  if (auto s = part.find("thoughtSignature"); s != part.end() && s->is_string()) own = s->get<std::string>();
  bool thought = false;
  if (auto t = part.find("thought"); t != part.end() && t->is_boolean()) thought = t->get<bool>();
  // Happens before the part is looked at further, so a part that yields no content, such as one
  // with empty text, still passes its signature on to a later call.
  if (own) signature = own;

  if (auto text = part.find("text"); text != part.end()) {
    if (!text->is_string()) {
      log_event(LogLevel::Warn, kGoogleLogTarget,
                "Google response part has 'text' field but it's not a string: " + compact(*text));
      return std::nullopt;
    }
    auto value = text->get<std::string>();
    if (value.empty()) return std::nullopt;
    if (!thought) return text_content(std::move(value));
    return thinking_content(std::move(value), own.value_or(""));
  }

  auto call = part.find("functionCall");
  if (call == part.end()) return std::nullopt;
  std::string id;
  std::string name;
  std::optional<Json> args;
  if (call->is_object()) {
    if (auto i = call->find("id"); i != call->end() && i->is_string()) {
      id = i->get<std::string>();
    } else {
      id = random_uuid_v4();
    }
    if (auto n = call->find("name"); n != call->end() && n->is_string()) name = n->get<std::string>();
    if (auto a = call->find("args"); a != call->end()) args = a->is_object() ? *a : Json::object();
  } else {
    id = random_uuid_v4();
  }
  // An empty name fails too, which covers a functionCall that is not an object. The request is
  // still returned under its id, with the error in place of the call.
  if (!valid_function_name(name)) {
    ErrorData error{kInvalidRequest,
                    fmt::format("The provided function name '{}' had invalid characters, it must match this regex "
                                "[a-zA-Z0-9_-]+",
                                name),
                    std::nullopt};
    return tool_request_content(std::move(id), std::unexpected(std::move(error)));
  }
  CallToolRequestParams params;
  params.name = std::move(name);
  params.arguments = std::move(args);
  ToolRequest request{std::move(id), std::move(params), std::nullopt, std::nullopt};
  // A call without a signature of its own takes the last one the caller has seen, for instance
  // from a thinking part before it.
  if (const auto& carried = own ? own : signature) request.metadata = Json{{"thoughtSignature", *carried}};
  return MessageContent(std::move(request));
}

Usage get_usage(const Json& answer) {
  Usage usage;
  const Json* meta = nullptr;
  if (answer.is_object()) {
    if (auto it = answer.find("usageMetadata"); it != answer.end()) meta = &*it;
  }
  if (meta == nullptr) {
    log_event(LogLevel::Debug, kGoogleLogTarget,
              "Failed to get usage data: " + ProviderError::usage_error("No usage data found in response").display());
    return usage;
  }
  if (!meta->is_object()) return usage;
  usage.input_tokens = count(*meta, "promptTokenCount");
  const auto candidates = count(*meta, "candidatesTokenCount");
  const auto thoughts = count(*meta, "thoughtsTokenCount");
  // Stays unset when both counts are missing; with one of them, the other counts as 0, so 10
  // candidate tokens alone give 10.
  if (candidates || thoughts) usage.output_tokens = wrapping_add(candidates.value_or(0), thoughts.value_or(0));
  // Prefers the reported total, then the sum of both sides (12 and 30 give 42), then whichever
  // side is known.
  if (auto total = count(*meta, "totalTokenCount")) {
    usage.total_tokens = total;
  } else if (usage.input_tokens && usage.output_tokens) {
    usage.total_tokens = saturating_add(*usage.input_tokens, *usage.output_tokens);
  } else {
    usage.total_tokens = usage.input_tokens ? usage.input_tokens : usage.output_tokens;
  }
  usage.cache_read_input_tokens = count(*meta, "cachedContentTokenCount");
  return usage;
}

}  // namespace tovan::wire_formats::google
