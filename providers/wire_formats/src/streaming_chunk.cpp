/*
 * Parses one payload of a chat completions stream into a StreamingChunk, a Skip or a
 * ProviderError. parse_streaming_chunk first looks for the error shapes servers send in place of a
 * chunk, then hands the JSON to read_chunk, which descends through choices, deltas and tool calls.
 * The read functions report a bad shape by throwing ReadError, which parse_streaming_chunk catches
 * and turns into a returned error. Several records are accepted both as objects with named fields
 * and as arrays with fields in a fixed order. Strings and sub-trees are often moved out of the
 * parsed value, so it must not be read again afterwards.
 */
#include <fmt/format.h>

#include <limits>

#include "tovan/base/text.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "utf8.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

constexpr const char* kUnknown = "Unknown server error";

// A reader failure, worded like the record reader's messages.
struct ReadError {
  std::string message;
};

// Names the value found for the "invalid type" message. Scalars include their content, while
// arrays and objects give only the kind, which keeps large values out of the error.
std::string kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", compact(v));
    case Json::value_t::number_float: return fmt::format("floating point `{}`", compact(v));
    case Json::value_t::string: return fmt::format("string {}", compact(v));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

[[noreturn]] void fail(std::string m) { throw ReadError{std::move(m)}; }
[[noreturn]] void wrong(const Json& v, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", kind_of(v), expected));
}

// Missing and null both mean "not set"; any other non-string value is an error.
std::optional<std::string> opt_string(const Json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong(*v, "a string");
  return v->get<std::string>();
}

// Reads an integer that must fit Int. For a 32-bit field 2147483647 is accepted and 2147483648
// fails with an "invalid value" message. A float such as 3.0 is a wrong type, even though its
// value is whole.
template <class Int>
std::optional<Int> opt_int(const Json* v, std::string_view what) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  // Must come before the signed case: is_number_integer is also true for unsigned values, and
  // reading one above the 64-bit signed maximum as signed would give a wrong number.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      fail(fmt::format("invalid value: integer `{}`, expected {}", u, what));
    }
    return static_cast<Int>(u);
  }
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) {
      fail(fmt::format("invalid value: integer `{}`, expected {}", i, what));
    }
    return static_cast<Int>(i);
  }
  wrong(*v, what);
}

// The pointer refers into obj, so readers can move the value out through it without a copy.
Json* field(Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const Json* field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The array form is [name, arguments], where arguments may be left off. Missing or null arguments
// become an empty string, so callers need not tell the two apart.
DeltaFunction read_function(Json& v) {
  DeltaFunction f;
  if (v.is_array()) {
    if (v.empty()) fail("invalid length 0, expected struct DeltaToolCallFunction with 2 elements");
    if (v.size() > 2) fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    f.name = opt_string(&v[0]);
    f.arguments = v.size() == 2 ? opt_string(&v[1]).value_or("") : "";
    return f;
  }
  if (!v.is_object()) wrong(v, "struct DeltaToolCallFunction");
  f.name = opt_string(field(v, "name"));
  f.arguments = opt_string(field(v, "arguments")).value_or("");
  return f;
}

DeltaToolCall read_tool_call(Json& v) {
  if (!v.is_object()) wrong(v, "struct DeltaToolCall");
  DeltaToolCall c;
  c.id = opt_string(field(v, "id"));
  Json* f = field(v, "function");
  // The function is the one required field; id, index and type may be absent.
  if (f == nullptr) fail("missing field `function`");
  c.function = read_function(*f);
  c.index = opt_int<std::int32_t>(field(v, "index"), "i32");
  c.type = opt_string(field(v, "type"));
  // Keeps the fields this reader does not know, so that provider-specific data is not lost.
  for (auto& [k, val] : v.items()) {
    if (k != "index" && k != "id" && k != "type" && k != "function") c.extra[k] = std::move(val);
  }
  return c;
}

bool opt_string_ok(const Json* v) { return v == nullptr || v->is_null() || v->is_string(); }

// A content part: an object with a string "type", or the array of its three fields.
bool valid_part(const Json& p) {
  if (p.is_array()) {
    // The order is type, text, thoughtSignature. All three places must be present, but the last
    // two may be null.
    return p.size() == 3 && p[0].is_string() && opt_string_ok(&p[1]) && opt_string_ok(&p[2]);
  }
  if (!p.is_object()) return false;
  const Json* type = field(p, "type");
  return type != nullptr && type->is_string() && opt_string_ok(field(p, "text")) &&
         opt_string_ok(field(p, "thoughtSignature"));
}

// Array-form parts become objects so that readers see one shape.
Json read_content(Json& c) {
  // Content is either a plain string or an array in which every part is valid. One bad part
  // rejects the whole content, and an empty array is accepted.
  bool ok = c.is_string();
  if (c.is_array()) {
    ok = true;
    for (const auto& p : c) ok = ok && valid_part(p);
  }
  if (!ok) fail("data did not match any variant of untagged enum DeltaContentBlock");
  if (c.is_string()) return std::move(c);
  Json parts = Json::array();
  for (const auto& p : c) {
    if (p.is_object()) {
      parts.push_back(p);
      continue;
    }
    // ["text","hi",null] becomes {"type":"text","text":"hi"}: null places are left out, not copied
    // as null.
    Json o = Json::object();
    o["type"] = p[0];
    if (!p[1].is_null()) o["text"] = p[1];
    if (!p[2].is_null()) o["thoughtSignature"] = p[2];
    parts.push_back(std::move(o));
  }
  return parts;
}

std::vector<DeltaToolCall> read_tool_calls(Json& t) {
  if (!t.is_array()) wrong(t, "a sequence");
  std::vector<DeltaToolCall> calls;
  calls.reserve(t.size());
  for (auto& e : t) calls.push_back(read_tool_call(e));
  return calls;
}

std::optional<Json> read_details(Json* r) {
  if (r == nullptr || r->is_null()) return std::nullopt;
  if (!r->is_array()) wrong(*r, "a sequence");
  return std::move(*r);
}

// The array form needs exactly six places in the order read below, with null for an unset one. In
// the object form every field may be missing.
Delta read_delta(Json& v) {
  Delta d;
  if (v.is_array()) {
    if (v.size() < 6) fail(fmt::format("invalid length {}, expected struct Delta with 6 elements", v.size()));
    if (v.size() > 6) fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    if (!v[0].is_null()) d.content = read_content(v[0]);
    d.role = opt_string(&v[1]);
    if (!v[2].is_null()) d.tool_calls = read_tool_calls(v[2]);
    d.reasoning_details = read_details(&v[3]);
    d.reasoning = opt_string(&v[4]);
    d.reasoning_content = opt_string(&v[5]);
    return d;
  }
  if (!v.is_object()) wrong(v, "struct Delta");
  if (Json* c = field(v, "content"); c != nullptr && !c->is_null()) d.content = read_content(*c);
  d.role = opt_string(field(v, "role"));
  if (Json* t = field(v, "tool_calls"); t != nullptr && !t->is_null()) d.tool_calls = read_tool_calls(*t);
  d.reasoning_details = read_details(field(v, "reasoning_details"));
  d.reasoning = opt_string(field(v, "reasoning"));
  d.reasoning_content = opt_string(field(v, "reasoning_content"));
  return d;
}

std::optional<std::string> finish_reason(const Json* v) {
  auto s = opt_string(v);
  // An empty reason counts as unset, so it cannot be mistaken for the end of the answer.
  if (s && s->empty()) return std::nullopt;
  return s;
}

// The array form is [delta, index, finish_reason], and the last place may be left off. In the
// object form a missing delta leaves the default one.
StreamingChoice read_choice(Json& v) {
  StreamingChoice c;
  if (v.is_array()) {
    if (v.size() < 2 || v.size() > 3) {
      fail(fmt::format("invalid length {}, expected struct StreamingChoice with 3 elements", v.size()));
    }
    c.delta = read_delta(v[0]);
    c.index = opt_int<std::int32_t>(&v[1], "i32");
    if (v.size() == 3) c.finish_reason = finish_reason(&v[2]);
    return c;
  }
  if (!v.is_object()) wrong(v, "struct StreamingChoice");
  if (Json* d = field(v, "delta")) c.delta = read_delta(*d);
  c.index = opt_int<std::int32_t>(field(v, "index"), "i32");
  c.finish_reason = finish_reason(field(v, "finish_reason"));
  return c;
}

std::vector<StreamingChoice> read_choices(Json& v) {
  if (!v.is_array()) wrong(v, "a sequence");
  std::vector<StreamingChoice> out;
  for (auto& e : v) out.push_back(read_choice(e));
  return out;
}

// The array form needs all five places, in the order choices, created, id, usage, model. Usage is
// kept as raw JSON and is not checked here.
StreamingChunk read_chunk(Json& v) {
  StreamingChunk c;
  if (v.is_array()) {
    if (v.size() != 5) fail(fmt::format("invalid length {}, expected struct StreamingChunk with 5 elements", v.size()));
    c.choices = read_choices(v[0]);
    c.created = opt_int<std::int64_t>(&v[1], "i64");
    c.id = opt_string(&v[2]);
    if (!v[3].is_null()) c.usage = std::move(v[3]);
    c.model = opt_string(&v[4]);
    return c;
  }
  if (!v.is_object()) wrong(v, "struct StreamingChunk");
  Json* choices = field(v, "choices");
  if (choices == nullptr) fail("missing field `choices`");
  c.choices = read_choices(*choices);
  c.created = opt_int<std::int64_t>(field(v, "created"), "i64");
  c.id = opt_string(field(v, "id"));
  if (Json* u = field(v, "usage"); u != nullptr && !u->is_null()) c.usage = std::move(*u);
  c.model = opt_string(field(v, "model"));
  return c;
}

ProviderError decode_error(std::string_view reader_message, std::string_view payload) {
  return ProviderError::network_error(fmt::format(
      "Stream decode error: {}", fmt::format("Failed to parse streaming chunk: {}: {}", reader_message, base::debug_quoted(payload))));
}

// Accepts an integer or a string of decimal digits with an optional sign, so 500, "500" and "+500"
// all give 500. Floats, "", "+" and "5xx" give nothing, as do values outside the 64-bit signed
// range.
std::optional<std::int64_t> read_status(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so the smallest value fits.
  std::int64_t acc = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests for overflow before multiplying, since signed overflow is undefined. Division rounds
    // toward zero, which makes the limit exact: with acc at -922337203685477580 a digit of 8 still
    // fits and a 9 is refused.
    if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    acc = acc * 10 - d;
  }
  if (!neg) {
    // The smallest value has no positive counterpart, so negating it would overflow.
    if (acc == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -acc;
  }
  return acc;
}

// Judges an object that has no choices. A status above 399, a type of "error" or a non-null detail
// makes it an error; anything else is skipped without ending the stream.
ChunkOutcome gateway_check(const Json& obj) {
  std::optional<std::int64_t> status;
  bool error = false;
  // The first key with a readable status wins. In {"status":"failed","code":503} the word is
  // passed over and 503 is used, whereas {"status":200,"code":503} stops at 200.
  for (const char* key : {"status", "statusCode", "code"}) {
    if (const Json* v = field(obj, key)) {
      if (auto s = read_status(*v)) {
        status = s;
        break;
      }
    }
  }
  if (status && *status > 399) error = true;
  if (!error) {
    const Json* t = field(obj, "type");
    if (t != nullptr && t->is_string() && t->get<std::string>() == "error") error = true;
  }
  if (!error) {
    const Json* d = field(obj, "detail");
    if (d != nullptr && !d->is_null()) error = true;
  }
  if (!error) return Skip{};
  std::optional<std::string> text;
  // The text comes from message, then detail, then the status number, then the fixed fallback.
  // {"code":"500"} gives "Gateway returned status 500 mid-stream".
  if (const Json* m = field(obj, "message")) text = gateway_error_text(*m);
  if (!text) {
    if (const Json* d = field(obj, "detail")) text = gateway_error_text(*d);
  }
  if (!text && status) text = fmt::format("Gateway returned status {} mid-stream", *status);
  return ProviderError::server_error(text.value_or(kUnknown));
}

}  // namespace

std::optional<std::string> error_value_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) {
    for (const char* key : {"msg", "message"}) {
      if (const Json* m = field(v, key)) {
        if (m->is_string()) return m->get<std::string>();
        // The first of the two keys that is present decides. If its value is not a string, the
        // whole object is printed so that no detail is lost.
        return compact(v);
      }
    }
  }
  return compact(v);
}

// Joins the entries of an array with "; " and passes over null ones:
// [{"msg":"a"},null,{"msg":"b"}] gives "a; b". An empty result counts as no text, which lets the
// caller try its next source.
std::optional<std::string> gateway_error_text(const Json& v) {
  std::optional<std::string> text;
  if (v.is_array()) {
    std::string joined;
    bool any = false;
    for (const auto& e : v) {
      if (auto t = error_value_text(e)) {
        if (any) joined += "; ";
        joined += *t;
        any = true;
      }
    }
    if (any) text = std::move(joined);
  } else {
    text = error_value_text(v);
  }
  if (!text || text->empty()) return std::nullopt;
  // Counts characters rather than bytes, so the cut cannot split a multi-byte character. A text of
  // 501 characters becomes the first 500 and an ellipsis.
  if (utf8::count(*text) > 500) return std::string(utf8::first_chars(*text, 500)) + "\u2026";
  return text;
}

ChunkOutcome parse_streaming_chunk(std::string_view payload) {
  std::string error;
  auto value = parse_strict(payload, &error);
  if (!value) return decode_error(error, payload);
  if (value->is_object()) {
    // Checked before choices, so a payload that reports an error along with choices is treated as
    // an error.
    if (const Json* err = field(*value, "error")) {
      const Json* msg = err->is_object() ? field(*err, "message") : nullptr;
      return ProviderError::server_error(msg != nullptr && msg->is_string() ? msg->get<std::string>() : kUnknown);
    }
    if (const Json* obj = field(*value, "object"); obj != nullptr && obj->is_string() && obj->get<std::string>() == "error") {
      const Json* msg = field(*value, "message");
      return ProviderError::server_error(msg != nullptr && msg->is_string() ? msg->get<std::string>() : kUnknown);
    }
    // Only a missing key leads to the gateway check. A null choices goes on to read_chunk and
    // fails there with "invalid type: null, expected a sequence".
    if (field(*value, "choices") == nullptr) return gateway_check(*value);
  }
  try {
    return read_chunk(*value);
  } catch (const ReadError& e) {
    // The message quotes the original payload, because the parsed value may already be partly
    // moved out.
    return decode_error(e.message, payload);
  }
}

}  // namespace tovan::wire_formats::openai
