/*
 * Counts the tokens of a text or of a whole chat request, with one o200k_base encoding shared by
 * the process and a cache owned by each counter. A request is walked by a single template that
 * adds the fixed frame costs and asks a callable for each text's share. The exact count passes the
 * cached tokenizer as that callable and the upper bound passes the byte length, so both follow the
 * same rules on what is included. A tool call is first rendered as text in a debug notation and
 * then measured like other texts.
 */
#include "tovan/tokens/token_counter.hpp"


#include <variant>

#include "tovan/base/text.hpp"
#include "tovan/tokenizer/encoding.hpp"
#include "tovan/tokens/token_cache.hpp"
#include "tovan/base/try.hpp"

namespace tovan::tokens {

namespace {

// Built once per process on first need; a failed build is remembered, not retried.
const Result<std::shared_ptr<const tokenizer::Encoding>>& shared_encoding() {
  // Initialising a local static is thread-safe: concurrent first callers wait for one build, and
  // the returned reference stays valid until the process shuts down.
  static const Result<std::shared_ptr<const tokenizer::Encoding>> encoding = [] {
    return with_context(tokenizer::Encoding::o200k_base(), "Failed to initialize o200k_base tokenizer");
  }();
  return encoding;
}

void append_quoted(std::string& out, std::string_view s) { out += base::debug_quoted(s); }

// Declared ahead because append_object and append_value call each other, one level of recursion
// per level of JSON nesting.
void append_value(std::string& out, const conversation::Json& v);

void append_object(std::string& out, const conversation::Json& obj) {
  out.push_back('{');
  bool first = true;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, it.key());
    out += ": ";
    append_value(out, it.value());
  }
  out.push_back('}');
}

void append_value(std::string& out, const conversation::Json& v) {
  switch (v.type()) {
    case conversation::Json::value_t::null: out += "Null"; break;
    case conversation::Json::value_t::boolean: out += v.get<bool>() ? "Bool(true)" : "Bool(false)"; break;
    case conversation::Json::value_t::number_integer:
    case conversation::Json::value_t::number_unsigned:
    case conversation::Json::value_t::number_float:
      out += "Number(";
      out += v.dump();
      out += ")";
      break;
    case conversation::Json::value_t::string:
      out += "String(";
      append_quoted(out, v.get_ref<const std::string&>());
      out += ")";
      break;
    case conversation::Json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        append_value(out, e);
      }
      out += "]";
      break;
    }
    case conversation::Json::value_t::object:
      out += "Object ";
      append_object(out, v);
      break;
    default: out += "Null"; break;  // binary and discarded values do not occur in messages
  }
}

}  // namespace

// Builds "id:name:arguments", for example c1:files__read:Some({"max": Number(5)}), or
// c1:files__read:None without arguments. This text is what gets measured, so a change of spacing
// or of a type name here shifts the counts of requests with tool calls.
std::string tool_request_count_text(std::string_view id, const conversation::CallToolRequestParams& call) {
  std::string out;
  out.append(id);
  out.push_back(':');
  out.append(call.name);
  out.push_back(':');
  if (!call.arguments) {
    out += "None";
  } else {
    out += "Some(";
    // An arguments object is written without the "Object " prefix that append_value would give it;
    // objects nested inside it keep the prefix.
    if (call.arguments->is_object()) {
      append_object(out, *call.arguments);
    } else {
      append_value(out, *call.arguments);
    }
    out += ")";
  }
  return out;
}

Result<TokenCounter> TokenCounter::create() {
  TOVAN_TRY(const auto& encoding, shared_encoding());
  return TokenCounter(encoding, std::make_unique<TokenCache>(kCacheCapacity));
}

TokenCounter::TokenCounter(std::shared_ptr<const tokenizer::Encoding> encoding, std::unique_ptr<TokenCache> cache)
    : encoding_(std::move(encoding)), cache_(std::move(cache)) {}
// A moved-from counter holds neither encoding nor cache, so it must not count again until it is
// assigned to.
TokenCounter::TokenCounter(TokenCounter&&) noexcept = default;
TokenCounter& TokenCounter::operator=(TokenCounter&&) noexcept = default;
TokenCounter::~TokenCounter() = default;

std::uint64_t TokenCounter::count_tokens(std::string_view text) const {
  const TokenCacheKey key = TokenCacheKey::of(text);
  // Lookup and store are separate steps, so two threads that miss on the same text may both encode
  // it. They reach the same count, and the second put stores an equal value.
  if (auto hit = cache_->get(key)) return *hit;
  const auto count = static_cast<std::uint64_t>(encoding_->count(text));
  cache_->put(key, count);
  return count;
}

namespace {

// One request's estimate with `measure` giving each text's share: 4 per message and for
// a non-empty system prompt, 3 for the reply's priming.
template <class Measure>
std::uint64_t chat_total(std::string_view system, std::span<const conversation::Message> messages, Measure&& measure) {
  std::uint64_t total = 0;
  if (!system.empty()) total += measure(system) + 4;
  for (const auto& message : messages) {
    // Skipped before the 4 is added, so a hidden message costs nothing at all.
    if (!message.metadata.agent_visible) continue;
    total += 4;
    for (const auto& item : message.content) {
      if (const auto* text = std::get_if<conversation::TextContent>(&item)) {
        total += measure(text->text);
      } else if (const auto* request = std::get_if<conversation::ToolRequest>(&item)) {
        // A request that holds an error instead of a call adds no text, though its message still
        // costs 4.
        if (request->tool_call) total += measure(tool_request_count_text(request->id, *request->tool_call));
      } else if (const auto* response = std::get_if<conversation::ToolResponse>(&item)) {
        if (!response->tool_result) continue;
        std::string joined;
        // Tracks whether a text was seen, which joined.empty() could not tell: the texts "" and
        // "a" must join to "\na". With no text at all, measure is not called, so the cache gains
        // no entry for an empty string.
        bool any = false;
        for (const auto& c : response->tool_result->content) {
          if (const auto* t = std::get_if<conversation::TextContent>(&c)) {
            if (any) joined.push_back('\n');
            joined += t->text;
            any = true;
          }
        }
        if (any) total += measure(joined);
      }
    }
  }
  return total + 3;
}

}  // namespace

std::uint64_t TokenCounter::count_chat_tokens(std::string_view system,
                                              std::span<const conversation::Message> messages) const {
  return chat_total(system, messages, [this](std::string_view text) { return count_tokens(text); });
}

// Needs no encoding and no cache. It relies on a token covering at least one byte of text: a
// system prompt "Hi" gives 2 + 4 + 3 = 9 here, against a count of 1 + 4 + 3 = 8.
std::uint64_t chat_tokens_at_most(std::string_view system, std::span<const conversation::Message> messages) {
  return chat_total(system, messages, [](std::string_view text) { return std::uint64_t{text.size()}; });
}

std::size_t TokenCounter::cached_entries() const { return cache_->size(); }

}  // namespace tovan::tokens
