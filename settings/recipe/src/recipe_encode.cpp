/*
 * Turns a Recipe into JSON along two separate paths. The small helpers write straight into a
 * json::Writer; encode_recipe drives them, and the compact text, the pretty text and the link
 * payload all come from it. recipe_to_dto_value instead builds a Json tree and repeats the field
 * list by hand, so a field added to one path has to be added to the other as well. The two results
 * are not identical: unset sub-recipe values, extension members and the type of a retry check come
 * out differently.
 */
#include "tovan/recipe/recipe_encode.hpp"

#include <cmath>

namespace tovan::recipe {

namespace {

void texts(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& t : list) w.string(t);
  w.end_array();
}

// Absence is shown by leaving the key out, not by null. An optional that holds an empty string
// still counts as present and is written as "".
void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  if (text) w.key(key).string(*text);
}

void settings(json::Writer& w, const Settings& s) {
  w.begin_object();
  optional_text(w, "tovan_provider", s.tovan_provider);
  optional_text(w, "tovan_model", s.tovan_model);
  if (s.temperature) {
    w.key("temperature");
    // JSON has no spelling for NaN or infinity, so such a temperature keeps its key and gets null.
    // An unset temperature writes no key at all.
    if (std::isfinite(*s.temperature)) {
      w.f32(*s.temperature);
    } else {
      w.null();
    }
  }
  if (s.max_turns) w.key("max_turns").unsigned_integer(*s.max_turns);
  w.end_object();
}

void parameter(json::Writer& w, const RecipeParameter& p) {
  w.begin_object();
  w.key("key").string(p.key);
  w.key("input_type").string(name_of(p.input_type));
  w.key("requirement").string(name_of(p.requirement));
  w.key("description").string(p.description);
  optional_text(w, "default", p.default_value);
  // key() hands back the writer, so the array that texts opens becomes the value of "options". An
  // empty list is written as []; only an unset one drops the key.
  if (p.options) texts(w.key("options"), *p.options);
  w.end_object();
}

void sub_recipe(json::Writer& w, const SubRecipe& s) {
  w.begin_object();
  w.key("name").string(s.name);
  w.key("path").string(s.path);
  // The key goes out before the test because both branches supply a value: unset values become
  // null, while an unset description below is dropped.
  w.key("values");
  if (s.values) {
    w.begin_object();
    for (const auto& [k, v] : *s.values) w.key(k).string(v);
    w.end_object();
  } else {
    w.null();
  }
  w.key("sequential_when_repeated").boolean(s.sequential_when_repeated);
  optional_text(w, "description", s.description);
  w.end_object();
}

void retry(json::Writer& w, const RetryConfig& r) {
  w.begin_object();
  w.key("max_retries").unsigned_integer(r.max_retries);
  w.key("checks").begin_array();
  for (const auto& c : r.checks) {
    // The type is a fixed tag, spelled "Shell" here and "shell" in recipe_to_dto_value, so a
    // reader of both forms has to accept both spellings.
    w.begin_object().key("type").string("Shell").key("command").string(c.command).end_object();
  }
  w.end_array();
  optional_text(w, "on_failure", r.on_failure);
  if (r.timeout_seconds) w.key("timeout_seconds").unsigned_integer(*r.timeout_seconds);
  if (r.on_failure_timeout_seconds) w.key("on_failure_timeout_seconds").unsigned_integer(*r.on_failure_timeout_seconds);
  w.end_object();
}

// URL-safe Base64 with '-' and '_' as the last two symbols and no '=' padding; a decoder has to
// work out the size of the last group from the length. Empty input gives an empty string.
std::string base64_url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to whole groups of four, which is an upper bound: 4 bytes reserve (4 + 2) / 3 * 4 =
  // 8 characters while 6 are written.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Going through unsigned char keeps a byte of 0x80 or more from sign-extending into the high
  // bits of n where char is signed.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Adding to i, rather than subtracting 3 from size(), avoids unsigned wraparound on inputs
  // shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(n >> s) & 63];
  }
  // One leftover byte gives two characters and two give three. For the single byte 'M' (77), n is
  // 77 << 16; its top six bits are 19 ('T') and the next six are 16 ('Q'), so the output is "TQ".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned n = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

}  // namespace

// Writes exactly one object, so the writer must stand where a value is expected. Members follow
// the order of the calls below, and an optional list that is set but empty still appears as [].
void encode_recipe(json::Writer& w, const Recipe& r) {
  w.begin_object();
  w.key("version").string(r.version);
  w.key("title").string(r.title);
  w.key("description").string(r.description);
  optional_text(w, "instructions", r.instructions);
  optional_text(w, "prompt", r.prompt);
  if (r.extensions) {
    w.key("extensions").begin_array();
    for (const auto& e : *r.extensions) w.value(e.to_value());
    w.end_array();
  }
  if (r.settings) settings(w.key("settings"), *r.settings);
  if (r.activities) texts(w.key("activities"), *r.activities);
  if (r.author) {
    w.key("author").begin_object();
    optional_text(w, "contact", r.author->contact);
    optional_text(w, "metadata", r.author->metadata);
    w.end_object();
  }
  if (r.parameters) {
    w.key("parameters").begin_array();
    for (const auto& p : *r.parameters) parameter(w, p);
    w.end_array();
  }
  if (r.response) {
    w.key("response").begin_object();
    // A response without a schema still yields {}, which keeps it distinct from a recipe that has
    // no response.
    if (r.response->json_schema) w.key("json_schema").value(*r.response->json_schema);
    w.end_object();
  }
  if (r.sub_recipes) {
    w.key("sub_recipes").begin_array();
    for (const auto& s : *r.sub_recipes) sub_recipe(w, s);
    w.end_array();
  }
  if (r.retry) retry(w.key("retry"), *r.retry);
  w.end_object();
}

namespace {

Json text_list(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& t : list) out.push_back(t);
  return out;
}

// An extension entry in the clients' form: absent, empty and null members left out.
Json extension_dto(const extension::ExtensionConfig& e) {
  Json full = e.to_value();
  Json out = Json::object();
  for (auto& [key, value] : full.items()) {
    // Only top-level members are tested, so a null inside a nested object survives. Empty strings,
    // false and 0 are kept too.
    if (value.is_null() || ((value.is_array() || value.is_object()) && value.empty())) continue;
    out[key] = std::move(value);
  }
  return out;
}

}  // namespace

// Each nested object is filled as a local and moved into its parent once its optional keys are
// settled.
Json recipe_to_dto_value(const Recipe& r) {
  Json out = Json::object();
  out["version"] = r.version;
  out["title"] = r.title;
  out["description"] = r.description;
  if (r.instructions) out["instructions"] = *r.instructions;
  if (r.prompt) out["prompt"] = *r.prompt;
  if (r.extensions) {
    Json list = Json::array();
    for (const auto& e : *r.extensions) list.push_back(extension_dto(e));
    out["extensions"] = std::move(list);
  }
  if (r.settings) {
    Json s = Json::object();
    if (r.settings->tovan_provider) s["tovan_provider"] = *r.settings->tovan_provider;
    if (r.settings->tovan_model) s["tovan_model"] = *r.settings->tovan_model;
    if (r.settings->temperature) s["temperature"] = json::widened_f32(*r.settings->temperature);
    if (r.settings->max_turns) s["max_turns"] = *r.settings->max_turns;
    out["settings"] = std::move(s);
  }
  if (r.activities) out["activities"] = text_list(*r.activities);
  if (r.author) {
    Json a = Json::object();
    if (r.author->contact) a["contact"] = *r.author->contact;
    if (r.author->metadata) a["metadata"] = *r.author->metadata;
    out["author"] = std::move(a);
  }
  if (r.parameters) {
    Json list = Json::array();
    for (const auto& p : *r.parameters) {
      Json v = Json::object();
      v["key"] = p.key;
      v["input_type"] = std::string(name_of(p.input_type));
      v["requirement"] = std::string(name_of(p.requirement));
      v["description"] = p.description;
      if (p.default_value) v["default"] = *p.default_value;
      if (p.options) v["options"] = text_list(*p.options);
      list.push_back(std::move(v));
    }
    out["parameters"] = std::move(list);
  }
  if (r.response) {
    Json v = Json::object();
    if (r.response->json_schema) v["json_schema"] = *r.response->json_schema;
    out["response"] = std::move(v);
  }
  if (r.sub_recipes) {
    Json list = Json::array();
    for (const auto& s : *r.sub_recipes) {
      Json v = Json::object();
      v["name"] = s.name;
      v["path"] = s.path;
      // Unset values leave no key here, where sub_recipe writes null; a map that is set but empty
      // still gives {}.
      if (s.values) {
        Json values = Json::object();
        for (const auto& [k, val] : *s.values) values[k] = val;
        v["values"] = std::move(values);
      }
      v["sequential_when_repeated"] = s.sequential_when_repeated;
      if (s.description) v["description"] = *s.description;
      list.push_back(std::move(v));
    }
    out["sub_recipes"] = std::move(list);
  }
  if (r.retry) {
    Json v = Json::object();
    v["max_retries"] = r.retry->max_retries;
    Json checks = Json::array();
    for (const auto& c : r.retry->checks) {
      Json check = Json::object();
      check["type"] = "shell";
      check["command"] = c.command;
      checks.push_back(std::move(check));
    }
    v["checks"] = std::move(checks);
    if (r.retry->on_failure) v["on_failure"] = *r.retry->on_failure;
    if (r.retry->timeout_seconds) v["timeout_seconds"] = *r.retry->timeout_seconds;
    if (r.retry->on_failure_timeout_seconds) v["on_failure_timeout_seconds"] = *r.retry->on_failure_timeout_seconds;
    out["retry"] = std::move(v);
  }
  return out;
}

// Compact form, and the exact bytes that encode_recipe_link encodes, so a change here also changes
// links.
std::string serialize(const Recipe& recipe) {
  std::string out;
  json::Writer w(out);
  encode_recipe(w, recipe);
  return out;
}

std::string serialize_pretty(const Recipe& recipe) {
  std::string out;
  json::Writer w(out, json::Layout::pretty);
  encode_recipe(w, recipe);
  return out;
}

// Returns the encoded payload alone, with no scheme or other prefix around it.
std::string encode_recipe_link(const Recipe& recipe) { return base64_url(serialize(recipe)); }

}  // namespace tovan::recipe
