// Reads the stored content list and metadata straight from their text. Every rule here is
// a narrowing of the strict reader's: whatever this reader is not sure of gives nothing.

#include "tovan/conversation/plain_reading.hpp"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "tovan/base/text.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/json/document.hpp"

namespace tovan::conversation {

namespace {

// The strict reader opens at most this many containers at once.
constexpr int kMaxDepth = 128;

// A message text of this many bytes of source or more is decoded where it lies when the
// reader may write its text.
constexpr std::size_t kTakenFrom = 64 * 1024;

// Decoded bytes written over their own source, which they never outrun: an escape is
// longer than what it stands for.
struct InPlace {
  char* at;
  void push_back(char c) { *at++ = c; }
  void append(std::string_view bytes) {
    std::memmove(at, bytes.data(), bytes.size());
    at += bytes.size();
  }
};

// The message text decoded in place: where it lies in the buffer, and its item.
struct TakenText {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::optional<std::size_t> item;
};

class PlainReader {
public:
  explicit PlainReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  // A reader that may decode one long message text over its own source.
  explicit PlainReader(std::string& text) : PlainReader(std::string_view(text)) { writable_ = text.data(); }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
  }
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }
  bool take(char c) {
    skip_ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool peek(char c) {
    skip_ws();
    return p_ != end_ && *p_ == c;
  }

  bool read_bool(bool& out) {
    skip_ws();
    if (word("true")) {
      out = true;
      return true;
    }
    if (word("false")) {
      out = false;
      return true;
    }
    return false;
  }

  // A string as the strict parser decodes it; false on anything it would refuse.
  bool read_string(std::string& out) {
    if (!take('"')) return false;
    std::string_view plain;
    if (!plain_run(plain)) return false;
    if (*p_ == '"') {
      out.assign(plain);
      ++p_;
      return true;
    }
    // Escapes: the decoded text is never longer than its source, so it is given its room once.
    out.clear();
    out.reserve(plain.size() + source_left());
    out.append(plain);
    return read_escaped(out);
  }

  // A message text. A reader that may write its text decodes the first long one in place
  // and leaves `out` empty: the caller takes it from the buffer (`taken`).
  bool read_text(std::string& out) {
    if (writable_ == nullptr || taken_) return read_string(out);
    skip_ws();
    const char* quote = p_;
    if (!take('"')) return false;
    if (source_left() < kTakenFrom) {
      p_ = quote;
      return read_string(out);
    }
    const auto offset = static_cast<std::size_t>(p_ - base());
    InPlace sink{writable_ + offset};
    if (!read_escaped(sink)) return false;
    taken_ = TakenText{offset, static_cast<std::size_t>(sink.at - (writable_ + offset)), std::nullopt};
    out.clear();
    return true;
  }
  // The item index of the text just read in place, if it was.
  void claim_taken(std::size_t item) {
    if (taken_ && !taken_->item) taken_->item = item;
  }
  [[nodiscard]] const std::optional<TakenText>& taken() const { return taken_; }

  // An object's key among `names` (no escapes in them), or -1; the colon after it taken.
  int read_key(std::initializer_list<std::string_view> names) {
    if (!take('"')) return -1;
    const char* start = p_;
    while (p_ != end_ && *p_ != '"' && *p_ != '\\') ++p_;
    if (p_ == end_ || *p_ != '"') return -1;
    const std::string_view key(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (!take(':')) return -1;
    int index = 0;
    for (std::string_view name : names) {
      if (name == key) return index;
      ++index;
    }
    return -1;
  }

  // Any value, at `depth` containers deep, read by the strict parser's own free-form
  // reading of its text.
  bool read_value(Json& out, int depth) {
    skip_ws();
    const char* start = p_;
    if (!skip_value()) return false;
    auto value = json::parse(std::string_view(start, static_cast<std::size_t>(p_ - start)),
                             static_cast<std::size_t>(kMaxDepth - depth));
    // An optional member's null reads as no value at all; those are left to the strict reader.
    if (!value || value->is_null()) return false;
    out = std::move(*value);
    return true;
  }
  bool read_object_value(Json& out, int depth) { return peek('{') && read_value(out, depth); }

private:
  // The bytes of a string up to its next quote or backslash, eight at a time while they
  // hold neither nor a control character; false when the string has a control character,
  // invalid UTF-8 or no end.
  bool plain_run(std::string_view& plain) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const char* run = p_;
    std::uint64_t high = 0;
    for (std::uint64_t w = 0; end_ - p_ >= 8; p_ += 8) {
      std::memcpy(&w, p_, 8);
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t backslash = w ^ (kOnes * '\\');
      const std::uint64_t stop =
          ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w);
      if ((stop & kHighs) != 0) break;
      high |= w;
    }
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c;
      ++p_;
    }
    if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
    plain = std::string_view(run, static_cast<std::size_t>(p_ - run));
    return (high & kHighs) == 0 || base::is_valid_utf8(plain);
  }

  // Bytes from here to the string's closing quote; runs without a quote or a backslash
  // are passed eight bytes at a time.
  std::size_t source_left() const {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const char* q = p_;
    while (q != end_) {
      for (std::uint64_t w = 0; end_ - q >= 8; q += 8) {
        std::memcpy(&w, q, 8);
        const std::uint64_t quote = w ^ (kOnes * '"');
        const std::uint64_t backslash = w ^ (kOnes * '\\');
        if ((((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs) break;
      }
      if (q == end_ || *q == '"') break;
      q += *q == '\\' && q + 1 != end_ ? 2 : 1;
    }
    return static_cast<std::size_t>(q - p_);
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool hex4(std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return false;
      const int h = base::hex_digit_value(*p_++);
      if (h < 0) return false;
      cp = (cp << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
  }

  template <class Out>
  bool read_unicode_escape(Out& out) {
    std::uint32_t cp = 0;
    if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    std::string bytes;
    base::append_utf8(bytes, static_cast<char32_t>(cp));
    out.append(bytes);
    return true;
  }

  template <class Out>
  bool read_escape(Out& out) {
    ++p_;  // backslash
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': return read_unicode_escape(out);
      default: return false;
    }
  }

  // The rest of a string, from the start of a run; its decoded bytes go to `out`.
  template <class Out>
  bool read_escaped(Out& out) {
    for (;;) {
      std::string_view plain;
      if (!plain_run(plain)) return false;
      out.append(plain);
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (!read_escape(out)) return false;
    }
  }

  // Passes over one value's text: strings whole, brackets matched. Only its extent is
  // found here; the strict parse of that extent checks the rest.
  bool skip_value() {
    int open = 0;
    bool in_string = false;
    for (; p_ != end_; ++p_) {
      const char c = *p_;
      if (in_string) {
        if (c == '\\') {
          if (++p_ == end_) return false;
        } else if (c == '"') {
          in_string = false;
          if (open == 0) {
            ++p_;
            return true;
          }
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++open;
      } else if (c == '}' || c == ']') {
        if (open == 0) return true;
        if (--open == 0) {
          ++p_;
          return true;
        }
      } else if (open == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
        return true;
      }
    }
    return open == 0 && !in_string;
  }

  [[nodiscard]] const char* base() const { return writable_; }

  const char* p_;
  const char* end_;
  char* writable_ = nullptr;
  std::optional<TakenText> taken_;
};

// Reads an object's members, each key among `names` at most once, handing each to
// `member(index)`. False on an unknown or repeated key or a failed member.
template <class F>
bool read_members(PlainReader& in, std::initializer_list<std::string_view> names, F&& member) {
  if (!in.take('{')) return false;
  if (in.take('}')) return true;
  std::uint32_t seen = 0;
  do {
    const int index = in.read_key(names);
    if (index < 0 || (seen & (1U << index)) != 0) return false;
    seen |= 1U << index;
    if (!member(index)) return false;
  } while (in.take(','));
  return in.take('}');
}

template <class F>
bool read_elements(PlainReader& in, F&& element) {
  if (!in.take('[')) return false;
  if (in.take(']')) return true;
  do {
    if (!element()) return false;
  } while (in.take(','));
  return in.take(']');
}

// The status wrapper of a tool's call or result in its success form.
template <class F>
bool read_success(PlainReader& in, F&& value) {
  bool success = false;
  bool has_value = false;
  const bool ok = read_members(in, {"status", "value"}, [&](int key) {
    if (key == 0) {
      std::string status;
      success = in.read_string(status) && status == "success";
      return success;
    }
    has_value = true;
    return value();
  });
  return ok && success && has_value;
}

// An item of a tool's result: a text, no annotations.
bool read_result_text(PlainReader& in, std::vector<McpContent>& out) {
  TextContent item;
  bool text = false;
  bool tagged = false;
  const bool ok = read_members(in, {"type", "text", "_meta"}, [&](int key) {
    if (key == 0) {
      std::string type;
      tagged = in.read_string(type) && type == "text";
      return tagged;
    }
    if (key == 1) return text = in.read_string(item.text);
    return in.read_object_value(item.meta.emplace(), 6);
  });
  if (!ok || !text || !tagged) return false;
  out.emplace_back(std::move(item));
  return true;
}

bool read_call(PlainReader& in, ToolRequest& request) {
  CallToolRequestParams call;
  bool named = false;
  const bool ok = read_success(in, [&] {
    return read_members(in, {"name", "arguments"}, [&](int key) {
      if (key == 0) return named = in.read_string(call.name);
      return in.read_object_value(call.arguments.emplace(), 4);
    });
  });
  if (!ok || !named) return false;
  request.tool_call = std::move(call);
  return true;
}

bool read_result(PlainReader& in, ToolResponse& response) {
  CallToolResult result;
  bool known = false;
  const bool ok = read_success(in, [&] {
    return read_members(in, {"resultType", "content", "isError"}, [&](int key) {
      if (key == 0) return in.read_string(result.result_type.emplace()) && *result.result_type == "complete";
      known = true;
      if (key == 1) return read_elements(in, [&] { return read_result_text(in, result.content); });
      return in.read_bool(result.is_error.emplace());
    });
  });
  if (!ok || !known) return false;
  response.tool_result = std::move(result);
  sanitize_content_text(response.tool_result);
  return true;
}

enum class Kind { none, text, request, response };

Kind kind_of(const std::string& type) {
  if (type == "text") return Kind::text;
  if (type == "toolRequest") return Kind::request;
  if (type == "toolResponse") return Kind::response;
  return Kind::none;
}

// One item of the list; which members it must have depends on its tag, wherever the tag
// stands, so each is read into its place and checked at the end.
bool read_item(PlainReader& in, std::vector<MessageContent>& out) {
  Kind kind = Kind::none;
  TextContent text;
  ToolRequest request;
  ToolResponse response;
  std::uint32_t seen = 0;
  std::optional<Json> metadata;
  const bool ok = read_members(
      in, {"type", "text", "id", "toolCall", "toolResult", "metadata", "_meta"}, [&](int key) {
        seen |= 1U << key;
        switch (key) {
          case 0: {
            std::string type;
            return in.read_string(type) && (kind = kind_of(type)) != Kind::none;
          }
          case 1: return in.read_text(text.text);
          case 2: return in.read_string(request.id);
          case 3: return read_call(in, request);
          case 4: return read_result(in, response);
          case 5: return in.read_object_value(metadata.emplace(), 2);
          default: return in.read_value(request.tool_meta.emplace(), 2);
        }
      });
  if (!ok) return false;
  constexpr std::uint32_t kText = 1U << 1, kId = 1U << 2, kCall = 1U << 3, kResult = 1U << 4, kMetadata = 1U << 5,
                          kMeta = 1U << 6;
  const std::uint32_t fields = seen & ~1U;
  switch (kind) {
    case Kind::text:
      if (fields != kText) return false;
      in.claim_taken(out.size());
      out.emplace_back(std::move(text));
      return true;
    case Kind::request:
      if ((fields & ~(kMetadata | kMeta)) != (kId | kCall)) return false;
      request.metadata = std::move(metadata);
      out.emplace_back(std::move(request));
      return true;
    case Kind::response:
      if ((fields & ~kMetadata) != (kId | kResult)) return false;
      response.id = std::move(request.id);
      response.metadata = std::move(metadata);
      out.emplace_back(std::move(response));
      return true;
    default:
      return false;
  }
}

bool read_inference(PlainReader& in, InferenceMetadata& out) {
  std::uint32_t required = 0;
  const bool ok =
      read_members(in, {"provider", "requestedModel", "resolvedModel", "providerSessionId"}, [&](int key) {
        switch (key) {
          case 0: return (required |= 1U, in.read_string(out.provider));
          case 1: return (required |= 2U, in.read_string(out.requested_model));
          case 2: return in.read_string(out.resolved_model.emplace());
          default: return in.read_string(out.provider_session_id.emplace());
        }
      });
  return ok && required == 3U;
}

}  // namespace

std::optional<std::vector<MessageContent>> read_plain_content_list(std::string_view text) {
  PlainReader in(text);
  std::vector<MessageContent> out;
  if (!read_elements(in, [&] { return read_item(in, out); }) || !in.at_end()) return std::nullopt;
  return out;
}

std::optional<std::vector<MessageContent>> read_plain_content_list_in_place(std::string& text) {
  PlainReader in(text);
  std::vector<MessageContent> out;
  if (!read_elements(in, [&] { return read_item(in, out); }) || !in.at_end()) return std::nullopt;
  if (const auto& taken = in.taken(); taken && taken->item) {
    std::memmove(text.data(), text.data() + taken->offset, taken->size);
    text.resize(taken->size);
    std::get<TextContent>(out[*taken->item]).text = std::move(text);
  }
  return out;
}

std::optional<MessageMetadata> read_plain_metadata(std::string_view text) {
  PlainReader in(text);
  MessageMetadata out;
  std::uint32_t required = 0;
  const bool ok = read_members(
      in, {"userVisible", "agentVisible", "outputTokenLimitReached", "steer", "turnContext", "inference"},
      [&](int key) {
        switch (key) {
          case 0: return (required |= 1U, in.read_bool(out.user_visible));
          case 1: return (required |= 2U, in.read_bool(out.agent_visible));
          case 2: return in.read_bool(out.output_token_limit_reached);
          case 3: return in.read_bool(out.steer);
          case 4: return in.read_bool(out.turn_context);
          default: return read_inference(in, out.inference.emplace());
        }
      });
  if (!ok || required != 3U || !in.at_end()) return std::nullopt;
  return out;
}

}  // namespace tovan::conversation
