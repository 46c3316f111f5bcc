/*
 * Converts session records between JSON and the in-memory Session struct, in both directions.
 * Reading goes through decode_session, which pulls fields from one ObjectReader and hands nested
 * values to the small read_ helpers; a failed field surfaces when finish is called. Writing goes
 * through session_to_value, which builds one object with a fixed set of keys, and
 * session_to_json_text then renders it. Timestamps pass through parse_record_time, which rewrites
 * a few loose spellings into RFC 3339 before parsing. The reader accepts more shapes than the
 * writer produces: flat token counters are understood on input, but output uses the nested usage
 * records.
 */
#include "tovan/session/session_record.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "message_codec.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/json/document.hpp"
#include "tovan/recipe/recipe_decode.hpp"
#include "tovan/recipe/recipe_encode.hpp"
#include "tovan/session/model_config_codec.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::session {

using json::Node;
using json::ObjectReader;

namespace {

template <class T>
using R = json::Result<T>;

// Names accepted on input. The matched index is looked up in this same table and the name goes to
// the enum parser, whose result is dereferenced unchecked, so a name added here must be known to
// that parser too.
constexpr std::string_view kSessionTypes[] = {"user", "scheduled", "sub_agent", "hidden",
                                              "terminal", "gateway", "acp"};
constexpr std::string_view kModes[] = {"auto", "approve", "smart_approve", "chat"};
constexpr const char* kTimeExpected = "an RFC 3339 formatted date and time string";

R<session_record::SessionType> read_session_type(const Node& n) {
  TOVAN_TRY(auto i, json::read_unit_variant(n, kSessionTypes));
  return *session_record::parse_session_type(kSessionTypes[i]);
}

R<provider::TovanMode> read_mode(const Node& n) {
  TOVAN_TRY(auto i, json::read_unit_variant(n, kModes));
  // Dereferenced without a check for the same reason as the session type: every entry of kModes
  // has to be one that parse_tovan_mode recognises.
  return *session_record::parse_tovan_mode(kModes[i]);
}

// Checks the JSON type alone; whether the path exists or is absolute is not looked at here.
R<std::string> read_path(const Node& n) {
  if (!n.is_string()) return std::unexpected(n.invalid_type("path string"));
  return n.value().get<std::string>();
}

R<SystemTime> read_time(const Node& n) {
  if (!n.is_string()) return std::unexpected(n.invalid_type(kTimeExpected));
  auto t = parse_record_time(n.value().get_ref<const std::string&>());
  // The parser knows nothing of the document, so its message is attached to this node to become an
  // error about this field.
  if (!t) return std::unexpected(n.error(t.error().message()));
  return *t;
}

R<std::optional<SystemTime>> read_optional_time(const Node& n) {
  // Null means no time and is not an error; any other value must pass read_time in full.
  if (n.is_null()) return std::optional<SystemTime>();
  TOVAN_TRY(auto t, read_time(n));
  return std::optional<SystemTime>(t);
}

R<session_record::ExtensionData> read_extension_data(const Node& n) {
  if (!n.is_object()) return std::unexpected(n.invalid_type("struct ExtensionData"));
  return json::object_value(n);
}

// The reads below return plain values rather than results, so a counter of the wrong type can be
// reported only through finish. Returning u directly would lose that error.
R<conversation::Usage> read_usage(const Node& n) {
  ObjectReader r(n, "struct Usage");
  conversation::Usage u;
  u.input_tokens = r.optional<std::int32_t>("input_tokens");
  u.output_tokens = r.optional<std::int32_t>("output_tokens");
  u.total_tokens = r.optional<std::int32_t>("total_tokens");
  u.cache_read_input_tokens = r.optional<std::int32_t>("cache_read_input_tokens");
  u.cache_write_input_tokens = r.optional<std::int32_t>("cache_write_input_tokens");
  return r.finish(std::move(u));
}

R<std::int64_t> read_message_count(const Node& n) {
  // The field is 64 bits wide and signed in memory: the top half of u64 is refused.
  TOVAN_TRY(auto v, json::read_unsigned(n, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), "u64"));
  // The bound above makes this cast lossless: 9223372036854775807 is accepted, and one more is
  // refused instead of turning negative.
  return static_cast<std::int64_t>(v);
}

// A recipe that the recipe model cannot read is refused with its reason. One given as an
// object is kept as written; the array of its values is kept as the object it stands for.
R<session_record::Recipe> read_recipe(const Node& n) {
  // Decoding comes first even when the original object is returned, because it is what rejects a
  // bad recipe. In the object case the decoded result is otherwise unused.
  TOVAN_TRY(auto decoded, recipe::decode_recipe(n));
  if (n.is_object()) return json::object_value(n);
  return json::parse(recipe::serialize(decoded));
}

R<std::optional<Json>> read_request_params(const Node& n) {
  if (n.is_null()) return std::optional<Json>();
  TOVAN_TRY(auto params, json::object_value(n));
  return std::optional<Json>(std::move(params));
}

// Read by the JSON reader's own rules, so that an error names what it found where; the
// last three fields may be left off the array form.
R<provider::ModelConfig> read_model_config(const Node& n) {
  ObjectReader r(n, "struct RawModelConfig");
  provider::ModelConfig c;
  c.model_name = r.required<std::string>("model_name");
  // Checked, then dropped: stored settings never carry a context limit.
  (void)r.optional("context_limit", [](const Node& v) { return json::read_unsigned(v, UINT64_MAX, "usize"); });
  c.temperature = r.optional<float>("temperature");
  c.max_tokens = r.optional<std::int32_t>("max_tokens");
  c.toolshim = r.required<bool>("toolshim");
  c.toolshim_model = r.optional<std::string>("toolshim_model");
  c.request_params = r.defaulted<std::optional<Json>>("request_params", std::nullopt, read_request_params);
  c.reasoning = r.defaulted<std::optional<bool>>("reasoning", std::nullopt);
  c.supports_vision = r.defaulted<std::optional<bool>>("supports_vision", std::nullopt);
  return r.finish(std::move(c));
}

R<session_record::Conversation> read_conversation(const Node& n) { return conversation::decode_messages(n); }

// Missing counters are written as null instead of being left out, so all five keys are present and
// an unknown count stays distinct from 0.
Json usage_value(const conversation::Usage& u) {
  auto count = [](const std::optional<std::int32_t>& c) { return c ? Json(*c) : Json(nullptr); };
  Json o = Json::object();
  o["input_tokens"] = count(u.input_tokens);
  o["output_tokens"] = count(u.output_tokens);
  o["total_tokens"] = count(u.total_tokens);
  o["cache_read_input_tokens"] = count(u.cache_read_input_tokens);
  o["cache_write_input_tokens"] = count(u.cache_write_input_tokens);
  return o;
}

Json time_value(const SystemTime& t) { return format_rfc3339(t, FractionDigits::shortest, UtcOffset::z); }

// Both branches are wrapped in Json so the conditional has one type. The callable runs only when
// there is a value, so it never has to handle the empty case.
template <class T, class F>
Json optional_value(const std::optional<T>& v, F&& f) {
  return v ? Json(f(*v)) : Json(nullptr);
}

}  // namespace

// For example, a time part of 10:20:30.25+0200 after a ten-character date and a space gets T as
// separator and +02:00 as offset. The rewriting works on fixed positions and validates nothing
// itself; malformed text is left for parse_rfc3339 to reject.
json::Result<SystemTime> parse_record_time(std::string_view text) {
  // Bring the accepted variants to the RFC 3339 form, then read that.
  std::string s(text);
  // Trailing whitespace has to go before the offset is cut out, or "UTC" followed by a newline
  // would not match below. Leading whitespace is kept and shifts the fixed positions.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  if (s.size() > 10 && s[10] == ' ') {
    s[10] = 'T';
  }
  // The offset starts after the seconds and an optional fraction.
  std::size_t at = 19;
  // Position 19 is 10 characters of date, 1 separator and 8 of time. With a fraction of .25 the
  // scan moves on to 22, where the offset begins.
  if (s.size() > at && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
  }
  // Text that ends right after the seconds or fraction has no offset to rewrite and goes to the
  // parser unchanged.
  if (s.size() > at) {
    std::string offset = s.substr(at);
    std::string lower;
    // Lowercases ASCII letters only, so the result does not depend on the locale and bytes of
    // multi-byte characters pass through untouched.
    for (char c : offset) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    if (lower == "utc") {
      offset = "Z";
    } else {
      // A typographic minus takes three bytes in UTF-8. It must be replaced before the length test
      // on the next line, which counts bytes: with it, a four-digit offset is 7 bytes long, and
      // only afterwards 5.
      if (offset.rfind("\xE2\x88\x92", 0) == 0) offset.replace(0, 3, "-");
      // Five characters means a sign and four digits without a colon, so -0530 becomes -05:30. An
      // offset that already has its colon is six long and is left alone.
      if (offset.size() == 5 && (offset[0] == '+' || offset[0] == '-')) offset.insert(3, ":");
    }
    s = s.substr(0, at) + offset;
  }
  auto t = parse_rfc3339(s);
  if (!t) {
    // Quotes the caller's text, not the rewritten copy, so the message shows what was really in
    // the record.
    return json::fail(fmt::format("input is not a valid date and time: `{}`", text));
  }
  return *t;
}

namespace {

// An older export kept the token counters flat on the session, under these keys in the
// order of the usage record's fields.
using FlatUsageKeys = std::array<const char*, 5>;
// Position matters: read_session_usage assigns by index. The last two keys also differ from their
// nested counterparts, which contain "input", so the two sets of names cannot be shared.
constexpr FlatUsageKeys kFlatUsage{"input_tokens", "output_tokens", "total_tokens", "cache_read_tokens",
                                   "cache_write_tokens"};
constexpr FlatUsageKeys kFlatAccumulatedUsage{"accumulated_input_tokens", "accumulated_output_tokens",
                                              "accumulated_total_tokens", "accumulated_cache_read_tokens",
                                              "accumulated_cache_write_tokens"};

// The nested usage record, or, in an object without it, the flat counters.
conversation::Usage read_session_usage(const Node& node, ObjectReader& r, const char* key, const FlatUsageKeys& flat) {
  // A nested record wins whenever its key is present, even if flat counters exist beside it. Input
  // that is not an object also takes this path, since the flat counters can be found only by key.
  if (!node.is_object() || node.find(key)) return r.defaulted(key, conversation::Usage{}, read_usage);
  conversation::Usage u;
  u.input_tokens = r.optional<std::int32_t>(flat[0]);
  u.output_tokens = r.optional<std::int32_t>(flat[1]);
  u.total_tokens = r.optional<std::int32_t>(flat[2]);
  u.cache_read_input_tokens = r.optional<std::int32_t>(flat[3]);
  u.cache_write_input_tokens = r.optional<std::int32_t>(flat[4]);
  return u;
}

}  // namespace

// The reader is given names but no positions, so for a session in array form the order of these
// calls is what ties each value to its field. Keep the order when editing, and add new fields with
// care.
json::Result<session_record::Session> decode_session(const Node& node) {
  ObjectReader r(node, "struct Session");
  session_record::Session s;
  s.id = r.required<std::string>("id");
  s.working_dir = r.required("working_dir", read_path);
  // Either key can supply the name, and a record with neither is refused because the field is
  // required.
  s.name = r.required<std::string>({"name", "description"});
  s.user_set_name = r.defaulted<bool>("user_set_name", false);
  s.session_type = r.defaulted("session_type", session_record::SessionType::User, read_session_type);
  s.created_at = r.required("created_at", read_time);
  s.updated_at = r.required("updated_at", read_time);
  s.extension_data = r.required("extension_data", read_extension_data);
  s.usage = read_session_usage(node, r, "usage", kFlatUsage);
  s.accumulated_usage = read_session_usage(node, r, "accumulated_usage", kFlatAccumulatedUsage);
  s.accumulated_cost = r.optional<double>("accumulated_cost");
  s.schedule_id = r.optional<std::string>("schedule_id");
  s.recipe = r.optional("recipe", read_recipe);
  s.user_recipe_values = r.optional<std::map<std::string, std::string>>("user_recipe_values");
  s.conversation = r.optional("conversation", read_conversation);
  s.message_count = r.required("message_count", read_message_count);
  // Whole seconds are what the loader derives; a finer fraction is dropped.
  if (auto last = r.defaulted("last_message_at", std::optional<SystemTime>(), read_optional_time)) {
    // Floor rounds towards the past on both sides of the epoch: 10.9 seconds becomes 10, and half
    // a second before the epoch becomes -1, where a plain truncating cast would give 0.
    s.last_message_at = std::chrono::floor<std::chrono::seconds>(*last);
  }
  s.provider_name = r.optional<std::string>("provider_name");
  s.model_config = r.optional("model_config", read_model_config);
  s.tovan_mode = r.defaulted("tovan_mode", provider::TovanMode::Auto, read_mode);
  s.archived_at = r.defaulted("archived_at", std::optional<SystemTime>(), read_optional_time);
  s.project_id = r.defaulted<std::optional<std::string>>("project_id", std::nullopt);
  s.parent_session_id = r.defaulted<std::optional<std::string>>("parent_session_id", std::nullopt);
  s.last_message_snippet = r.defaulted<std::optional<std::string>>("last_message_snippet", std::nullopt);
  // A default-constructed Json is null, so this makes sure the field holds an object rather than
  // null.
  if (s.extension_data.is_null()) s.extension_data = Json::object();
  return r.finish(std::move(s));
}

// Text and already parsed values share decode_session, so both entry points accept and refuse the
// same records.
json::Result<session_record::Session> session_from_json_text(std::string_view text) {
  return json::from_text_with(text, decode_session);
}

json::Result<session_record::Session> session_from_json(const Json& value) { return decode_session(Node(value)); }

// Absent optional fields are written as null, so the set of top-level keys does not vary between
// sessions. The non_finite choice governs the accumulated cost here and the floats inside
// messages.
Result<Json> session_to_value(const session_record::Session& s, NonFinite non_finite) {
  const bool keep = non_finite == NonFinite::kept;
  // A path can hold arbitrary bytes on some platforms, while JSON strings must be Unicode.
  // Checking first turns that into an ordinary error before anything is built.
  if (!is_valid_utf8(s.working_dir)) {
    return fail(ErrorKind::json, "path contains invalid UTF-8 characters");
  }
  auto text = [](const std::string& v) { return v; };
  Json o = Json::object();
  o["id"] = s.id;
  o["working_dir"] = s.working_dir;
  o["name"] = s.name;
  o["user_set_name"] = s.user_set_name;
  // The text has to be one of the names in kSessionTypes, or decode_session would refuse the
  // record when it is read back.
  o["session_type"] = std::string(session_record::to_text(s.session_type));
  o["created_at"] = time_value(s.created_at);
  o["updated_at"] = time_value(s.updated_at);
  // Anything other than an object is written as an empty one, because read_extension_data accepts
  // nothing else.
  o["extension_data"] = s.extension_data.is_object() ? s.extension_data : Json::object();
  o["usage"] = usage_value(s.usage);
  o["accumulated_usage"] = usage_value(s.accumulated_usage);
  o["accumulated_cost"] = optional_value(s.accumulated_cost, [keep](double c) { return keep ? Json(c) : json::f64_value(c); });
  o["schedule_id"] = optional_value(s.schedule_id, text);
  o["recipe"] = optional_value(s.recipe, [](const Json& v) { return v; });
  o["user_recipe_values"] = optional_value(s.user_recipe_values, [](const std::map<std::string, std::string>& m) {
    Json values = Json::object();
    for (const auto& [k, v] : m) values[k] = v;
    return values;
  });
  const auto form = keep ? conversation::FloatForm::ShortestKeepNonFinite : conversation::FloatForm::Shortest;
  o["conversation"] = optional_value(
      s.conversation, [form](const session_record::Conversation& c) { return conversation::encode_messages(c, form); });
  o["message_count"] = s.message_count;
  o["last_message_at"] = optional_value(s.last_message_at, [](std::chrono::sys_seconds t) {
    // Widens whole seconds to the clock's finer unit, which is exact, so that the shared time
    // formatter can be used.
    return time_value(std::chrono::time_point_cast<SystemTime::duration>(t));
  });
  o["provider_name"] = optional_value(s.provider_name, text);
  // Goes through the config's own serializer and parses the text again, leaving the format defined
  // in one place. If that text does not parse, the field becomes null and the rest of the session
  // is still written.
  o["model_config"] = optional_value(s.model_config, [](const provider::ModelConfig& c) {
    auto parsed = json::parse(serialize_model_config(c));
    return parsed ? std::move(*parsed) : Json(nullptr);
  });
  o["tovan_mode"] = std::string(session_record::to_text(s.tovan_mode));
  o["archived_at"] = optional_value(s.archived_at, time_value);
  o["project_id"] = optional_value(s.project_id, text);
  o["parent_session_id"] = optional_value(s.parent_session_id, text);
  o["last_message_snippet"] = optional_value(s.last_message_snippet, text);
  return o;
}

// Uses the default handling of non-finite numbers. A failure from session_to_value is passed on
// before any text is produced, and the layout affects only the final rendering.
Result<std::string> session_to_json_text(const session_record::Session& session, json::Layout layout) {
  TOVAN_TRY(auto value, session_to_value(session));
  return json::write(value, layout);
}

}  // namespace tovan::session
