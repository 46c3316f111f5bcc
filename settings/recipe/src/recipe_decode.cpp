/*
 * Decodes recipes from JSON values, client save requests and YAML documents. One set of readers,
 * headed by decode_recipe, fills the structs from JSON nodes, and a DecodeContext switches between
 * file, client and YAML rules. A YAML document is first walked into JSON by document_value, which
 * settles keys, tags, nulls and text as written, and then goes through the same readers. A
 * PathTracker shared by nested readers records where a failure arose. Recipe rules such as unique
 * parameter keys are not checked here.
 */
#include "tovan/recipe/recipe_decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/config/config_error.hpp"
#include "tovan/extension/recipe_extension.hpp"
#include "tovan/recipe/recipe_content.hpp"

namespace tovan::recipe {

namespace {

using json::Node;
using json::ObjectReader;

// name_of indexes these arrays with the enum value, so each array must keep the order of its
// enumerators.
constexpr std::array<std::string_view, 6> kInputTypeNames = {"string", "number", "boolean",
                                                             "date",   "file",   "select"};
constexpr std::array<std::string_view, 3> kRequirementNames = {"required", "optional", "user_prompt"};
// A recipe file may use either spelling of the check type; the transfer form takes only the
// lower-case one.
constexpr std::array<std::string_view, 2> kCheckNames = {"Shell", "shell"};
constexpr std::array<std::string_view, 1> kDtoCheckNames = {"shell"};

// Runs `read` one step further down, so that a failure below is claimed with its path.
template <class F>
auto under(const DecodeContext& c, PathStep step, F read) {
  // The returned reader keeps a reference to the context, which must outlive it. The claim has to
  // come before the pop, because it copies the path as it stands. Nested calls each try to claim,
  // and the innermost wins because claim skips an error that is already marked.
  return [&c, step = std::move(step), read](const Node& n) -> decltype(read(n)) {
    if (c.tracker == nullptr) return read(n);
    c.tracker->push(step);
    auto r = read(n);
    if (!r) c.tracker->claim(r.error());
    c.tracker->pop();
    return r;
  };
}

// A YAML document has no array form of a record.
json::RecordForm record_form(const DecodeContext& c) { return json::RecordForm{.positional = !c.yaml}; }

template <class F>
auto under_key(const DecodeContext& c, std::string_view key, F read) {
  return under(c, PathStep{false, std::string(key), 0}, std::move(read));
}

// The text a YAML writer gives a float: ".nan", ".inf", "-.inf", positional notation
// from 1e-5 up to 1e16, the exponent form outside.
std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  const double a = std::fabs(d);
  // Zero is named separately because it lies below the lower bound yet is written in positional
  // notation.
  if (a == 0 || (a >= 1e-5 && a < 1e16)) {
    std::string s = fmt::format("{:f}", d);
    // Shortest digits that read back: fmt's "{}" gives them, maybe in exponent form.
    std::string shortest = fmt::format("{}", d);
    if (shortest.find_first_of("eE") == std::string::npos) s = shortest;
    // A whole number gets a fraction, so 3.0 is "3.0" and still reads back as a float rather than
    // an integer.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string s = fmt::format("{:e}", d);
  std::string shortest = fmt::format("{}", d);
  if (shortest.find_first_of("eE") != std::string::npos) s = shortest;
  // "1e+20" is written "1e20".
  if (auto p = s.find("e+"); p != std::string::npos) s.erase(p + 1, 1);
  return s;
}

// Text fields go through here. In lenient mode a null, boolean or number becomes its text, so true
// gives "true"; otherwise only a string passes. Arrays and objects fail in both modes.
json::Result<std::string> read_text(const Node& n, const DecodeContext& c) {
  const Json& v = n.value();
  if (v.is_string()) return v.get<std::string>();
  if (c.lenient_text) {
    if (v.is_null()) return std::string("null");
    if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
    // Unsigned is tried before signed, so a number above the signed 64-bit range is printed from
    // its unsigned form.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) return float_text(v.get<double>());
  }
  return std::unexpected(n.invalid_type("a string"));
}

auto text_reader(const DecodeContext& c) {
  return [&c](const Node& n) { return read_text(n, c); };
}

// A list whose elements are read by `read`, each under its position.
template <class F>
auto list_reader(const DecodeContext& c, F read) {
  using T = typename std::invoke_result_t<F, const Node&>::value_type;
  return [&c, read](const Node& n) -> json::Result<std::vector<T>> {
    if (!n.is_array()) return std::unexpected(n.invalid_type("a sequence"));
    std::vector<T> out;
    out.reserve(n.size());
    std::size_t i = 0;
    for (Node e : n.elements()) {
      // The first bad element ends the read, and its index is in the claimed path. The increment
      // sits inside the step, so it runs once for each element.
      TOVAN_TRY(auto r, under(c, PathStep{true, {}, i++}, read)(e));
      out.push_back(std::move(r));
    }
    return out;
  };
}

json::Result<std::uint64_t> read_u64(const Node& n) {
  return json::read_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// An optional field; in the transfer form's array it may also be left off the end.
template <class F>
auto optional_field(ObjectReader& r, const DecodeContext& c, std::string_view key, F read) {
  using T = typename std::invoke_result_t<F, const Node&>::value_type;
  // The step is attached here, so callers pass the bare reader; wrapping it in under_key again
  // would put the key into the path twice.
  auto inner = under_key(c, key, read);
  if (!c.dto) return r.optional(json::Keys(key), inner);
  return r.defaulted(json::Keys(key), std::optional<T>(), [inner](const Node& n) -> json::Result<std::optional<T>> {
    // Null means absent and is settled before `inner` runs, so the wrapped reader sees only real
    // values.
    if (n.is_null()) return std::optional<T>();
    TOVAN_TRY(auto v, inner(n));
    return std::optional<T>(std::move(v));
  });
}

// This reader shows the pattern of the record readers: open an ObjectReader under the type's name,
// take the fields in the order field_names lists them, and let finish return either the filled
// struct or the failure.
json::Result<Settings> read_settings(const Node& n, const DecodeContext& c) {
  ObjectReader r(n, c.dto ? "struct RecipeSettingsDto" : "struct Settings", record_form(c));
  Settings s;
  s.tovan_provider = optional_field(r, c, "tovan_provider", text_reader(c));
  s.tovan_model = optional_field(r, c, "tovan_model", text_reader(c));
  s.temperature = optional_field(r, c, "temperature", &json::Codec<float>::decode);
  // Same range as read_u64, but a failure is worded with another type name.
  s.max_turns = optional_field(r, c, "max_turns", [](const Node& v) {
                             return json::read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
                           });
  return r.finish(std::move(s));
}

json::Result<Author> read_author(const Node& n, const DecodeContext& c) {
  ObjectReader r(n, c.dto ? "struct RecipeAuthorDto" : "struct Author", record_form(c));
  Author a;
  a.contact = optional_field(r, c, "contact", text_reader(c));
  a.metadata = optional_field(r, c, "metadata", text_reader(c));
  return r.finish(std::move(a));
}

json::Result<Response> read_response(const Node& n, const DecodeContext& c) {
  ObjectReader r(n, c.dto ? "struct RecipeResponseDto" : "struct Response", record_form(c));
  Response out;
  out.json_schema = optional_field(r, c, "json_schema", [](const Node& v) -> json::Result<Json> {
    // A discarded value is the marker tagged_null_field leaves for a null under a tag. It becomes
    // a schema that is present and holds JSON null, which differs from an absent schema:
    // validate_json_schema then rejects it as not an object.
    if (v.value().is_discarded()) return Json(nullptr);
    return v.value();
  });
  return r.finish(std::move(out));
}

json::Result<RecipeParameter> read_parameter(const Node& n, const DecodeContext& c) {
  ObjectReader r(n, c.dto ? "struct RecipeParameterDto" : "struct RecipeParameter", record_form(c));
  RecipeParameter p;
  // Unlike optional_field, required and defaulted do not add the step themselves, so the key is
  // given twice: once to find the field and once for the path.
  p.key = r.required("key", under_key(c, "key", text_reader(c)));
  p.input_type = r.required(
      "input_type", under_key(c, "input_type", json::enum_reader<RecipeParameterInputType>(kInputTypeNames)));
  p.requirement = r.required(
      "requirement", under_key(c, "requirement", json::enum_reader<RecipeParameterRequirement>(kRequirementNames)));
  p.description = r.required("description", under_key(c, "description", text_reader(c)));
  p.default_value = optional_field(r, c, "default", text_reader(c));
  p.options = optional_field(r, c, "options", list_reader(c, text_reader(c)));
  return r.finish(std::move(p));
}

// A sub-recipe's values: in a file, texts stay as they are and anything else becomes its
// compact JSON; from a client, every value is a text.
auto sub_recipe_values_reader(const DecodeContext& c) {
  return [&c](const Node& n) -> json::Result<std::map<std::string, std::string>> {
    if (!n.is_object()) return std::unexpected(n.invalid_type("a map"));
    std::map<std::string, std::string> out;
    for (const json::Member& m : n.members()) {
      const Json& v = m.value.value();
      // No step is pushed for the single entry, so the failure is reported at `values` as a whole.
      if (c.dto && !v.is_string()) return std::unexpected(m.value.invalid_type("a string"));
      // In a file the number 5 becomes "5" and a nested list becomes its JSON text. Should a key
      // repeat, the last value stays.
      out.insert_or_assign(std::string(m.key), v.is_string() ? v.get<std::string>() : json::write(v));
    }
    return out;
  };
}

json::Result<SubRecipe> read_sub_recipe(const Node& n, const DecodeContext& c) {
  ObjectReader r(n, c.dto ? "struct SubRecipeDto" : "struct SubRecipe", record_form(c));
  SubRecipe s;
  s.name = r.required("name", under_key(c, "name", text_reader(c)));
  s.path = r.required("path", under_key(c, "path", text_reader(c)));
  s.values = optional_field(r, c, "values", sub_recipe_values_reader(c));
  s.sequential_when_repeated =
      r.defaulted("sequential_when_repeated", false,
                  under_key(c, "sequential_when_repeated", &json::Codec<bool>::decode));
  s.description = optional_field(r, c, "description", text_reader(c));
  return r.finish(std::move(s));
}

// Shell is the only kind of check, so the tag is verified but not kept; SuccessCheck holds just
// the command.
json::Result<SuccessCheck> read_check(const Node& n, const DecodeContext& c) {
  TOVAN_TRY(auto tagged, c.dto ? json::read_tagged(n, "type", "internally tagged enum RecipeSuccessCheckDto", kDtoCheckNames)
                      : json::read_tagged(n, "type", "internally tagged enum SuccessCheck", kCheckNames));
  ObjectReader r = tagged.fields(c.dto ? "struct variant RecipeSuccessCheckDto::Shell" : "struct variant SuccessCheck::Shell");
  SuccessCheck check;
  check.command = r.required("command", under_key(c, "command", text_reader(c)));
  return r.finish(std::move(check));
}

json::Result<RetryConfig> read_retry(const Node& n, const DecodeContext& c) {
  ObjectReader r(n, c.dto ? "struct RecipeRetryConfigDto" : "struct RetryConfig", record_form(c));
  RetryConfig out;
  out.max_retries = r.required("max_retries", under_key(c, "max_retries", &json::Codec<std::uint32_t>::decode));
  // Built once for both branches below, so the elements and their paths are handled alike whether
  // or not the list may be missing.
  auto checks = under_key(c, "checks", list_reader(c, [&c](const Node& e) { return read_check(e, c); }));
  // A client may leave the checks out; a recipe file must name them.
  out.checks = c.dto ? r.defaulted("checks", std::vector<SuccessCheck>(), checks) : r.required("checks", checks);
  out.on_failure = optional_field(r, c, "on_failure", text_reader(c));
  out.timeout_seconds = optional_field(r, c, "timeout_seconds", &read_u64);
  out.on_failure_timeout_seconds =
      optional_field(r, c, "on_failure_timeout_seconds", &read_u64);
  return r.finish(std::move(out));
}

// The entry readers get no context, so a failure inside an entry carries the entry's position,
// such as extensions[2], and not the key within it.
json::Result<extension::ExtensionConfig> read_extension(const Node& n) {
  TOVAN_TRY(auto entry, extension::RecipeExtensionConfigInternal::from_json(n));
  return std::move(entry).into_extension_config();
}

// The transfer form of an entry, converted as a saved recipe holds it.
json::Result<extension::ExtensionConfig> read_extension_dto(const Node& n) {
  TOVAN_TRY(auto entry, extension::RecipeExtensionDto::from_json(n));
  return std::move(entry).into_extension_config();
}

// "extensions" may be left off the end of the array form, unlike the other optional keys.
auto extensions_reader(const DecodeContext& c) {
  return [&c](const Node& n) -> json::Result<std::optional<std::vector<extension::ExtensionConfig>>> {
    // The result is itself optional, so null becomes an absent list, while an empty sequence stays
    // a present, empty one.
    if (n.is_null()) return std::optional<std::vector<extension::ExtensionConfig>>();
    TOVAN_TRY(auto list, c.dto ? list_reader(c, &read_extension_dto)(n) : list_reader(c, &read_extension)(n));
    return std::optional<std::vector<extension::ExtensionConfig>>(std::move(list));
  };
}

template <class F>
auto record_reader(const DecodeContext& c, F read) {
  // Adapts a reader that also wants the context to the one-argument form that optional_field
  // expects.
  return [&c, read](const Node& n) { return read(n, c); };
}

}  // namespace

// Turns a value back into the text the reader accepts. There is no range check, so the value must
// be one of the declared enumerators.
std::string_view name_of(RecipeParameterInputType type) { return kInputTypeNames[static_cast<std::size_t>(type)]; }
std::string_view name_of(RecipeParameterRequirement requirement) {
  return kRequirementNames[static_cast<std::size_t>(requirement)];
}

// Joins the steps into a readable place: parameters, index 0, key gives "parameters[0].key". A dot
// is written only between steps, so neither the first key nor an index gets one.
std::string render_path(const ValuePath& path) {
  std::string out;
  for (const PathStep& s : path) {
    if (s.is_index) {
      out += fmt::format("[{}]", s.index);
    } else {
      if (!out.empty()) out += '.';
      out += s.key;
    }
  }
  return out;
}

void PathTracker::claim(json::Error& error) {
  if (error.position()) return;  // claimed further down
  claimed_.push_back(stack_);
  error = json::Error(error.message(), json::Position{static_cast<std::uint32_t>(claimed_.size()), 0});
}

// Only the tracker that claimed the error can resolve its mark. An unclaimed error, which includes
// one raised by the outermost record itself, gives an empty path.
ValuePath PathTracker::path_of(const json::Error& error) const {
  const auto& p = error.position();
  if (!p || p->column != 0 || p->line == 0 || p->line > claimed_.size()) return {};
  return claimed_[p->line - 1];
}

// Drops the borrowed position, so that the mark is not taken for a line number once the error
// leaves the decoder.
json::Error PathTracker::unmarked(const json::Error& error) { return json::Error(error.message()); }

// Reads a whole recipe in file, client or YAML form as the context says. Only title and
// description are required. The calls keep the order of the recipe list in field_names, where the
// position of a field has a meaning.
json::Result<Recipe> decode_recipe(const Node& node, const DecodeContext& c) {
  ObjectReader r(node, c.dto ? "struct RecipeDto" : "struct Recipe", record_form(c));
  Recipe out;
  // A recipe without a version gets the default one, so later code finds it filled.
  out.version = r.defaulted("version", std::string(kDefaultRecipeVersion), under_key(c, "version", text_reader(c)));
  out.title = r.required("title", under_key(c, "title", text_reader(c)));
  out.description = r.required("description", under_key(c, "description", text_reader(c)));
  out.instructions = optional_field(r, c, "instructions", text_reader(c));
  out.prompt = optional_field(r, c, "prompt", text_reader(c));
  out.extensions = r.defaulted("extensions", std::optional<std::vector<extension::ExtensionConfig>>(),
                               under_key(c, "extensions", extensions_reader(c)));
  out.settings = optional_field(r, c, "settings", record_reader(c, &read_settings));
  out.activities = optional_field(r, c, "activities", list_reader(c, text_reader(c)));
  out.author = optional_field(r, c, "author", record_reader(c, &read_author));
  out.parameters = optional_field(r, c, "parameters", list_reader(c, [&c](const Node& e) {
                                    return read_parameter(e, c);
                                  }));
  out.response = optional_field(r, c, "response", record_reader(c, &read_response));
  out.sub_recipes = optional_field(r, c, "sub_recipes", list_reader(c, [&c](const Node& e) {
                                     return read_sub_recipe(e, c);
                                   }));
  out.retry = optional_field(r, c, "retry", record_reader(c, &read_retry));
  return r.finish(std::move(out));
}

// Null is a valid answer here and means no recipe; anything else has to decode fully.
json::Result<std::optional<Recipe>> decode_optional_recipe(const Node& node) {
  if (node.is_null()) return std::optional<Recipe>();
  TOVAN_TRY(auto r, decode_recipe(node));
  return std::optional<Recipe>(std::move(r));
}

json::Result<Recipe> recipe_from_json(std::string_view text) {
  // No context is passed, so decode_recipe runs with its default one here and in
  // recipe_from_value.
  return json::from_text_with(text, [](const Node& n) { return decode_recipe(n); });
}

json::Result<Recipe> recipe_from_value(const Json& value) { return decode_recipe(Node(value)); }

// Decodes the parameters of a save request and words failures for the client. The recipe goes
// through the ordinary readers, here with a tracker, so the message can say where the problem
// lies, for example "recipe.parameters[0].key".
std::expected<SaveRecipeRequest, std::string> decode_save_recipe_request(const Json& params) {
  PathTracker tracker;
  DecodeContext c{false, &tracker, true};
  ObjectReader r(Node(params), "struct SaveRecipeRequest");
  SaveRecipeRequest out;
  // In the array form the steps are positions.
  auto step = [&r](std::string key, std::size_t index) {
    // With the array form a wrong title is reported at "[0].title" instead of "recipe.title".
    return r.positional() ? PathStep{true, {}, index} : PathStep{false, std::move(key), 0};
  };
  out.recipe = r.required("recipe", under(c, step("recipe", 0), [&c](const Node& n) { return decode_recipe(n, c); }));
  out.id = r.defaulted("id", std::optional<std::string>(),
                       under(c, step("id", 1), [&c](const Node& n) -> json::Result<std::optional<std::string>> {
                         if (n.is_null()) return std::optional<std::string>();
                         TOVAN_TRY(auto t, read_text(n, c));
                         return std::optional<std::string>(std::move(t));
                       }));
  // The fields above are assigned without a check; finish is where a failure shows, so `out` must
  // not be used before it has succeeded.
  if (auto done = r.finish(); !done) {
    const std::string path = render_path(tracker.path_of(done.error()));
    const std::string text = without_position(done.error().message());
    // An empty path means the request itself was at fault, for example because it has no recipe.
    // That message starts with a capital, while the one with a location does not.
    if (path.empty()) return std::unexpected("Save recipe validation failed: " + text);
    return std::unexpected("save recipe validation failed at " + path + ": " + text);
  }
  return out;
}

const json::DecodeOptions& yaml_decode_options() {
  // Nodes are given a pointer to these options, so they live in a static. The words match those
  // found_of uses for a null, which keeps messages from the walk and from the readers alike.
  static const json::DecodeOptions options{"unit value"};
  return options;
}

// Converts YAML to JSON without knowing the recipe's layout. Tags are dropped at each level, and
// scalar keys become text. Two keys with the same text, such as 1 and "1", end up as one entry
// holding the later value. A sequence or mapping used as a key is an error.
json::Result<Json> yaml_to_value(const config::YamlValue& value) {
  using Kind = config::YamlValue::Kind;
  const config::YamlValue& v = value.untagged();
  switch (v.kind()) {
    case Kind::Null: return Json(nullptr);
    case Kind::Bool: return Json(*v.as_bool());
    case Kind::Int:
      // An integer that has no signed form is held as unsigned, so one of the two pointers is set.
      if (const auto* s = v.as_signed()) return Json(*s);
      return Json(*v.as_unsigned());
    case Kind::Float: return Json(*v.as_float());
    case Kind::String: return Json(*v.as_string());
    case Kind::Sequence: {
      Json out = Json::array();
      for (const auto& e : *v.as_sequence()) {
        auto item = yaml_to_value(e);
        if (!item) return item;
        out.push_back(std::move(*item));
      }
      return out;
    }
    case Kind::Mapping: {
      Json out = Json::object();
      for (const auto& [k, val] : *v.as_mapping()) {
        const config::YamlValue& key = k.untagged();
        std::string name;
        // Must give the same texts as scalar_key_text below, so that a key reads alike on both
        // routes.
        switch (key.kind()) {
          case Kind::String: name = *key.as_string(); break;
          case Kind::Null: name = "null"; break;
          case Kind::Bool: name = *key.as_bool() ? "true" : "false"; break;
          case Kind::Int: name = key.as_signed() ? std::to_string(*key.as_signed()) : std::to_string(*key.as_unsigned()); break;
          case Kind::Float: name = float_text(*key.as_float()); break;
          default:
            return json::fail(fmt::format("invalid type: {}, expected field identifier",
                                          key.kind() == Kind::Sequence ? "sequence" : "map"));
        }
        auto item = yaml_to_value(val);
        if (!item) return item;
        out[name] = std::move(*item);
      }
      return out;
    }
    case Kind::Tagged: break;  // looked through above
  }
  return Json(nullptr);
}

namespace {

// The fields of a record kind in declaration order, for integer keys that name a field by
// its position; empty for kinds whose keys are not positions.
std::span<const std::string_view> field_names(FieldKind kind) {
  // The order is significant: in a lenient walk the integer key 1 stands for the second entry,
  // "title". The text keys of these records are checked against the same lists, so a field missing
  // here is dropped from YAML input.
  static constexpr std::array<std::string_view, 13> recipe = {
      "version",    "title",  "description", "instructions", "prompt",      "extensions", "settings",
      "activities", "author", "parameters",  "response",     "sub_recipes", "retry"};
  static constexpr std::array<std::string_view, 4> settings = {"tovan_provider", "tovan_model", "temperature",
                                                               "max_turns"};
  static constexpr std::array<std::string_view, 2> author = {"contact", "metadata"};
  static constexpr std::array<std::string_view, 6> parameter = {"key",         "input_type", "requirement",
                                                                "description", "default",    "options"};
  static constexpr std::array<std::string_view, 1> response = {"json_schema"};
  static constexpr std::array<std::string_view, 5> sub_recipe = {"name", "path", "values", "sequential_when_repeated",
                                                                 "description"};
  static constexpr std::array<std::string_view, 5> retry = {"max_retries", "checks", "on_failure", "timeout_seconds",
                                                            "on_failure_timeout_seconds"};
  switch (kind) {
    case FieldKind::Recipe: return recipe;
    case FieldKind::Settings: return settings;
    case FieldKind::Author: return author;
    case FieldKind::Parameter: return parameter;
    case FieldKind::Response: return response;
    case FieldKind::SubRecipe: return sub_recipe;
    case FieldKind::Retry: return retry;
    // Extension entries, checks and lists end up here. document_value takes an empty list as a
    // sign that the kind is not a record with fixed fields.
    default: return {};
  }
}

// Also serves as the test for a list kind: Unknown means the kind has no elements. It must agree
// with element_of in recipe_content.cpp, which follows the paths built from this walk.
FieldKind element_kind(FieldKind k) {
  switch (k) {
    case FieldKind::ParameterList: return FieldKind::Parameter;
    case FieldKind::SubRecipeList: return FieldKind::SubRecipe;
    case FieldKind::CheckList: return FieldKind::Check;
    case FieldKind::ExtensionList: return FieldKind::Extension;
    case FieldKind::ValueList: return FieldKind::Value;
    default: return FieldKind::Unknown;
  }
}

// How a YAML document is walked into JSON: the recipe's own mapping leniently (an integer
// key names the field at that position, scalar keys of free-form maps become their text),
// a recipe under "recipe" strictly (every key of a record or free-form map must be text).
struct YamlWalk {
  bool lenient = false;
  // Where text is expected, a scalar keeps its spelling instead of going through its typed value:
  // a version of 1.10 stays "1.10", where the float would give "1.1". decode_yaml_document sets
  // this only together with `lenient`.
  bool as_written = false;
};

// Where the recipe's own mapping expects text. Null leaves an optional text absent; a
// required text takes even a null as written.
enum class TextPlace { none, required, optional };

// Lists the fields whose scalars are taken as written. Entries for the records follow the fields
// their readers pass to text_reader, with required or optional matching how the reader takes the
// field.
TextPlace text_place(FieldKind record, std::string_view key) {
  struct Place {
    FieldKind record;
    std::string_view key;
    TextPlace place;
  };
  static constexpr std::array<Place, 18> places = {{
      {FieldKind::Recipe, "version", TextPlace::required},
      {FieldKind::Recipe, "title", TextPlace::required},
      {FieldKind::Recipe, "description", TextPlace::required},
      {FieldKind::Recipe, "instructions", TextPlace::optional},
      {FieldKind::Recipe, "prompt", TextPlace::optional},
      {FieldKind::Settings, "tovan_provider", TextPlace::optional},
      {FieldKind::Settings, "tovan_model", TextPlace::optional},
      {FieldKind::Author, "contact", TextPlace::optional},
      {FieldKind::Author, "metadata", TextPlace::optional},
      {FieldKind::Parameter, "key", TextPlace::required},
      {FieldKind::Parameter, "description", TextPlace::required},
      {FieldKind::Parameter, "default", TextPlace::optional},
      {FieldKind::SubRecipe, "name", TextPlace::required},
      {FieldKind::SubRecipe, "path", TextPlace::required},
      {FieldKind::SubRecipe, "description", TextPlace::optional},
      {FieldKind::Retry, "on_failure", TextPlace::optional},
      // The kind of an extension entry or a check is the text of any scalar.
      {FieldKind::Extension, "type", TextPlace::required},
      {FieldKind::Check, "type", TextPlace::required},
  }};
  for (const Place& p : places) {
    if (p.record == record && p.key == key) return p.place;
  }
  return TextPlace::none;
}

// A scalar that is not text, as written, where text is expected; none where the value is
// read as it is (text, a null of an optional text, a sequence or a mapping).
std::optional<Json> written_text(const config::YamlValue& value, TextPlace place) {
  using Kind = config::YamlValue::Kind;
  const config::YamlValue& v = value.untagged();
  // A null in an optional place is left for the reader, which sees it as absent; in a required
  // place it becomes text.
  if (place == TextPlace::none || (place == TextPlace::optional && v.is_null())) return std::nullopt;
  const Kind kind = v.kind();
  // Sequences and mappings are passed over too, so that the reader can report the wrong type.
  if (kind != Kind::Null && kind != Kind::Bool && kind != Kind::Int && kind != Kind::Float) return std::nullopt;
  return Json(v.written());
}

std::unexpected<DocumentError> walk_failure(std::string message, ValuePath path) {
  return std::unexpected(DocumentError{json::Error(std::move(message)), std::move(path)});
}

std::string found_of(const config::YamlValue& value) {
  // The tag is looked through for a null only; any other value is described together with its tag.
  return value.untagged().is_null() ? "unit value" : config::describe_kind(value);
}

// The text of a scalar key; none for a sequence or mapping.
std::optional<std::string> scalar_key_text(const config::YamlValue& key) {
  using Kind = config::YamlValue::Kind;
  const config::YamlValue& k = key.untagged();
  // Mirrors the key conversion in yaml_to_value, except that a sequence or mapping gives none and
  // the caller words the failure.
  switch (k.kind()) {
    case Kind::String: return *k.as_string();
    case Kind::Null: return "null";
    case Kind::Bool: return *k.as_bool() ? "true" : "false";
    case Kind::Int: return k.as_signed() ? std::to_string(*k.as_signed()) : std::to_string(*k.as_unsigned());
    case Kind::Float: return float_text(*k.as_float());
    default: return std::nullopt;
  }
}

// A value without a schema below it. Keys become text: leniently any scalar, strictly only
// strings. The first key of a map expects "a string key", the later ones "a string"; the
// top of a sub-recipe's `values` expects "a string" throughout.
std::expected<Json, DocumentError> free_form_value(const config::YamlValue& value, const YamlWalk& walk,
                                                   const ValuePath& path, bool values_map = false) {
  const config::YamlValue& v = value.untagged();
  if (const auto* seq = v.as_sequence()) {
    Json out = Json::array();
    for (std::size_t i = 0; i < seq->size(); ++i) {
      ValuePath below = path;
      below.push_back(PathStep{true, {}, i});
      TOVAN_TRY(auto item, free_form_value((*seq)[i], walk, below));
      out.push_back(std::move(item));
    }
    return out;
  }
  const auto* mapping = v.as_mapping();
  if (mapping == nullptr) {
    // JSON has no form for infinity or NaN, so they become null here. Elsewhere yaml_to_value
    // keeps them, which lets read_text write ".inf" or ".nan" for a text field.
    if (const double* d = v.as_float(); d != nullptr && !std::isfinite(*d)) return Json(nullptr);
    auto plain = yaml_to_value(v);
    if (!plain) return std::unexpected(DocumentError{std::move(plain.error()), path});
    return std::move(*plain);
  }
  Json object = Json::object();
  bool first = true;
  for (const auto& [k, item] : *mapping) {
    // Only the wording of the message depends on this, not whether the key is accepted.
    const std::string_view expected = first && !values_map ? "a string key" : "a string";
    first = false;
    const bool text_key = k.untagged().as_string() != nullptr;
    // A string under a tag still counts as text, because the tag is looked through first.
    auto name = walk.lenient || text_key ? scalar_key_text(k) : std::nullopt;
    // The key has no usable name, so the failure is placed at the map that holds it.
    if (!name) return walk_failure(fmt::format("invalid type: {}, expected {}", found_of(k), expected), path);
    ValuePath below = path;
    below.push_back(PathStep{false, *name, 0});
    TOVAN_TRY(auto converted, free_form_value(item, walk, below));
    object[*name] = std::move(converted);
  }
  return object;
}

// The field a record's key names; none for a key that names no field. Leniently an
// unsigned key is the field at that position; a key of any other kind fails at its own step.
std::expected<std::optional<std::string>, DocumentError> record_key(const config::YamlValue& k,
                                                                     std::span<const std::string_view> fields,
                                                                     const YamlWalk& walk, const ValuePath& path) {
  const config::YamlValue& key = k.untagged();
  if (const std::string* text = key.as_string()) {
    // An unknown text key is no error: the caller skips it together with its value.
    if (std::find(fields.begin(), fields.end(), *text) == fields.end()) return std::nullopt;
    return *text;
  }
  // Taken as written, a scalar key is its text, which names no field unless it is text.
  if (walk.as_written && key.as_sequence() == nullptr && key.as_mapping() == nullptr) return std::nullopt;
  const bool is_int = key.kind() == config::YamlValue::Kind::Int;
  // An integer is held in one of two forms, so the signed value is read only when the unsigned one
  // is missing; a negative key is not a position.
  const bool unsigned_key = is_int && (key.as_unsigned() || *key.as_signed() >= 0);
  if (walk.lenient && unsigned_key) {
    const std::uint64_t n = key.as_unsigned() ? *key.as_unsigned() : static_cast<std::uint64_t>(*key.as_signed());
    // A position past the last field names nothing and is skipped like an unknown text key. In a
    // recipe, 1 is "title" and 13 is already out of range.
    if (n >= fields.size()) return std::nullopt;
    return std::string(fields[n]);
  }
  ValuePath at = path;
  // Only a negative integer or a boolean in a lenient walk adds its own step. Since no table knows
  // such a key, decoding_failure_message then gives up and the caller reports a bad format.
  if (walk.lenient && (is_int || key.as_bool() != nullptr)) at.push_back(PathStep{false, *scalar_key_text(key), 0});
  return walk_failure(fmt::format("invalid type: {}, expected field identifier", found_of(key)), std::move(at));
}

// An extension entry or a success check as it stands, without the keys that name nothing
// of the kind: those are dropped unread, whatever they hold.
std::expected<Json, DocumentError> tagged_entry_value(const config::YamlMapping& mapping, FieldKind kind,
                                                      const YamlWalk& walk, const ValuePath& path) {
  Json object = Json::object();
  for (const auto& [k, item] : mapping) {
    const std::string* text = k.untagged().as_string();
    // The test comes before the value is converted, so a value that could not be converted does no
    // harm under an unknown key. Only text keys are tested; a number or boolean is kept under its
    // text.
    if (text != nullptr && field_kind(kind, *text) == FieldKind::Unknown) continue;
    auto name = scalar_key_text(k);
    if (!name) return walk_failure(fmt::format("invalid type: {}, expected field identifier", found_of(k)), path);
    if (text != nullptr && walk.as_written) {
      // For these two kinds text_place knows only "type", so other fields keep their typed value.
      if (auto written = written_text(item, text_place(kind, *text))) {
        object[*name] = std::move(*written);
        continue;
      }
    }
    auto converted = yaml_to_value(item);
    // Whatever fails inside the value is placed at the entry, in line with the entry readers,
    // which have no finer path either.
    if (!converted) return std::unexpected(DocumentError{std::move(converted.error()), path});
    object[*name] = std::move(*converted);
  }
  return object;
}

bool is_tagged_null(const config::YamlValue& value) {
  return value.as_tagged() != nullptr && value.untagged().is_null();
}

// Whether a value or one below it carries a tag; the tags of keys do not count.
bool holds_a_tag(const config::YamlValue& value) {
  // The tag has to be looked for before anything calls untagged, which hides it. The recursion
  // covers elements and mapped values.
  if (value.as_tagged() != nullptr) return true;
  if (const auto* seq = value.as_sequence()) return std::ranges::any_of(*seq, holds_a_tag);
  if (const auto* mapping = value.as_mapping()) {
    return std::ranges::any_of(*mapping, [](const auto& e) { return holds_a_tag(e.second); });
  }
  return false;
}

// A null under a tag is not absent in the settings, author and response records: the
// record itself has every field absent; a field is read by its kind from a null the
// reader does not take as absent, except that the own mapping takes a text as written and
// keeps a JSON null as the schema. None where the value is walked as usual.
std::optional<Json> tagged_null_field(FieldKind record, FieldKind field, std::string_view key, const YamlWalk& walk) {
  if (record == FieldKind::Recipe) {
    if (field == FieldKind::Settings || field == FieldKind::Author || field == FieldKind::Response) {
      // An empty object makes the record present with its fields absent. A plain null takes the
      // usual route instead and leaves the whole record absent.
      return Json::object();
    }
    return std::nullopt;
  }
  if (record != FieldKind::Settings && record != FieldKind::Author && record != FieldKind::Response) return std::nullopt;
  if (walk.as_written && text_place(record, key) != TextPlace::none) return Json("null");
  // The discarded value is a marker between the walk and the readers. It is not null, so an
  // optional field does not count as absent: read_response turns it into a null schema, and
  // read_text refuses it as no string.
  return Json(Json::value_t::discarded);
}

// A value of the recipe document as JSON, walking the recipe's places. Keys that name no
// field of their record are dropped unread, whatever they hold; a sequence is never a record.
std::expected<Json, DocumentError> document_value(const config::YamlValue& value, FieldKind kind,
                                                  const YamlWalk& walk, ValuePath path = {}) {
  const config::YamlValue& v = value.untagged();
  // The order of the cases matters. Free-form values, extension entries and checks leave first
  // because they have no field list; after that come lists, then records, and what remains is
  // converted without a layout.
  if (kind == FieldKind::FreeForm) return free_form_value(v, walk, path);
  if (const auto* entry = v.as_mapping(); entry != nullptr && (kind == FieldKind::Extension || kind == FieldKind::Check)) {
    return tagged_entry_value(*entry, kind, walk, path);
  }
  const auto fields = field_names(kind);
  if (const auto* seq = v.as_sequence(); seq != nullptr && element_kind(kind) != FieldKind::Unknown) {
    Json out = Json::array();
    for (std::size_t i = 0; i < seq->size(); ++i) {
      ValuePath below = path;
      below.push_back(PathStep{true, {}, i});
      // An element with no value is a record with no keys, so its missing fields are named.
      if ((*seq)[i].untagged().is_null() && !field_names(element_kind(kind)).empty()) {
        // Extension entries and checks do not get this treatment, as their field list is empty; a
        // null among them stays null and is refused by its reader.
        out.push_back(Json::object());
        continue;
      }
      if (kind == FieldKind::ValueList && walk.as_written) {
        // The place is `required`, so even a null element of a value list is kept as text.
        if (auto written = written_text((*seq)[i], TextPlace::required)) {
          out.push_back(std::move(*written));
          continue;
        }
      }
      TOVAN_TRY(auto item, document_value((*seq)[i], element_kind(kind), walk, std::move(below)));
      out.push_back(std::move(item));
    }
    return out;
  }
  const auto* mapping = v.as_mapping();
  if (mapping == nullptr || fields.empty()) {
    // A value of the wrong shape, for example a sequence where a record belongs, is passed on as
    // it is. The record readers refuse it, since record_form turns the array form off for YAML.
    auto plain = yaml_to_value(v);
    if (!plain) return std::unexpected(DocumentError{std::move(plain.error()), std::move(path)});
    return std::move(*plain);
  }
  Json object = Json::object();
  for (const auto& [k, item] : *mapping) {
    TOVAN_TRY(auto name, record_key(k, fields, walk, path));
    if (!name) continue;
    // Different keys can name one field: in a lenient walk both `title` and the integer 1 mean
    // title. The failure is placed at the record, and the message names the field.
    if (object.contains(*name)) return walk_failure(fmt::format("duplicate field `{}`", *name), path);
    ValuePath below = path;
    below.push_back(PathStep{false, *name, 0});
    const FieldKind below_kind = field_kind(kind, *name);
    // A schema in a nested recipe may not hold a tag anywhere in its values. In the lenient walk
    // the tags are simply dropped.
    if (kind == FieldKind::Response && !walk.lenient && holds_a_tag(item)) {
      return walk_failure("invalid type: enum, expected any valid JSON value", std::move(below));
    }
    // Has to come before the written-text step and the usual walk, because both look through the
    // tag and would treat this as a plain null.
    if (auto marked = is_tagged_null(item) ? tagged_null_field(kind, below_kind, *name, walk) : std::nullopt) {
      object[*name] = std::move(*marked);
      continue;
    }
    if (walk.as_written) {
      if (auto written = written_text(item, text_place(kind, *name))) {
        object[*name] = std::move(*written);
        continue;
      }
    }
    // `values` is already a free-form field; the separate call only passes the flag that changes
    // the wording for its first key.
    auto converted = kind == FieldKind::SubRecipe && *name == "values" && item.untagged().as_mapping() != nullptr
                         ? free_form_value(item, walk, below, true)
                         : document_value(item, below_kind, walk, below);
    if (!converted) return converted;
    object[*name] = std::move(*converted);
  }
  return object;
}

// Second half of YAML decoding: runs the shared readers over the JSON the walk produced. Failures
// of the walk and of the readers leave in the same form, a message with a path.
std::expected<Recipe, DocumentError> decode_document_value(const Json& value, bool lenient) {
  PathTracker tracker;
  DecodeContext context{lenient, &tracker};
  context.yaml = true;
  auto r = decode_recipe(Node(value, &yaml_decode_options()), context);
  // path_of needs the mark that unmarked takes off; as unmarked works on a copy, both can use the
  // same error.
  if (!r) return std::unexpected(DocumentError{PathTracker::unmarked(r.error()), tracker.path_of(r.error())});
  return std::move(*r);
}

}  // namespace

// Decodes a document that either is the recipe or holds it under a "recipe" key. The first form is
// walked leniently, the second strictly, and `scalars` has an effect only on the first. A mapping
// with a "recipe" key is treated as the second form even if it also has recipe fields of its own.
std::expected<Recipe, DocumentError> decode_yaml_document(const config::YamlValue& document, ScalarText scalars) {
  const config::YamlValue& root = document.untagged();
  const config::YamlMapping* mapping = root.as_mapping();
  const config::YamlValue* nested = mapping != nullptr ? mapping->find("recipe") : nullptr;
  const config::YamlValue& recipe = nested != nullptr ? *nested : root;
  // A root that is no mapping is walked strictly, and unless it is null the record reader then
  // refuses it.
  const bool own = mapping != nullptr && nested == nullptr;
  const YamlWalk walk{own, own && scalars == ScalarText::as_written};
  // Null reads as an empty mapping, so the missing keys are named.
  if (recipe.untagged().is_null()) return decode_document_value(Json::object(), walk.lenient);
  TOVAN_TRY(auto value, document_value(recipe, FieldKind::Recipe, walk));
  return decode_document_value(value, walk.lenient);
}

std::string without_position(std::string_view message) {
  const auto cut = message.find(" at line");
  return std::string(message.substr(0, cut));
}

// Adds the extensions a recipe needs without naming them: "analyze" next to the builtin developer
// extension, and "summon" when there are sub-recipes. A second call adds nothing, because an entry
// of that name, whatever its type, is left as it is.
void complete_implied_extensions(Recipe& recipe) {
  auto named = [&recipe](std::string_view name) {
    // Reads the list without a test, so it may be called only while `extensions` is set.
    for (const auto& e : *recipe.extensions) {
      if (e.name() == name) return true;
    }
    return false;
  };
  auto platform = [](std::string name) {
    extension::PlatformExtension p;
    p.name = std::move(name);
    return extension::ExtensionConfig(std::move(p));
  };
  if (recipe.extensions) {
    bool developer = false;
    for (const auto& e : *recipe.extensions) {
      // Both type and name have to match; another kind of extension called "developer" does not
      // bring in "analyze".
      developer = developer || (e.type() == extension::ExtensionKind::builtin && e.name() == "developer");
    }
    if (developer && !named("analyze")) recipe.extensions->push_back(platform("analyze"));
  }
  if (recipe.sub_recipes) {
    // The list must exist before `named` looks into it. A present but empty sub_recipes list also
    // leads here, so a recipe without extensions then gains a list holding "summon".
    if (!recipe.extensions) recipe.extensions.emplace();
    if (!named("summon")) recipe.extensions->push_back(platform("summon"));
  }
}

// Reads a recipe as it stands in a file: the template is not rendered and validate_recipe is not
// run, unlike in validate_recipe_content. Scalars in text fields keep their spelling.
tovan::Result<Recipe> recipe_from_content(std::string_view text, const std::filesystem::path& file) {
  auto document = config::parse_yaml(text);
  // Only a parse failure can name the file, and only when one is given; decoding failures below
  // carry the bare message without file, path or position.
  if (!document && !file.empty()) return tovan::fail(config::ConfigError::deserialize_file(document.error(), file).message());
  if (!document) return tovan::fail(without_position(document.error()));
  auto recipe = decode_yaml_document(*document, ScalarText::as_written);
  if (!recipe) return tovan::fail(without_position(recipe.error().error.message()));
  complete_implied_extensions(*recipe);
  return std::move(*recipe);
}

}  // namespace tovan::recipe
