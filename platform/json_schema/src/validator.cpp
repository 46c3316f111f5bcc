/*
 * Checks JSON values against a JSON Schema in two phases. Compiling walks the schema with
 * check_schema, which refuses malformed keywords, and keeps a copy of it; validating hands that
 * copy to a Checker, which walks schema and value together and appends errors, each with the JSON
 * Pointer of the value at fault. The order matters, because the Checker converts keyword values
 * without testing them and relies on the first pass for that. References are resolved against the
 * root at each use, so a schema may refer to itself; a depth limit and a step count make such a
 * walk end.
 */
#include "tovan/json_schema/validator.hpp"

#include <cmath>
#include <memory>
#include <set>

#include <fmt/format.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tovan::json_schema {
namespace {

// Patterns go through PCRE2 with a match limit: std::regex recurses per character and
// can overflow the stack on a long value.
using Regex = std::shared_ptr<pcre2_code>;

// Null means the pattern did not compile; check_schema tests for that, and regex_search expects a
// non-null result. PCRE2_UTF reads pattern and text as UTF-8 characters, and PCRE2_UCP lets
// classes such as \w follow Unicode properties.
Regex compile_regex(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  return code == nullptr ? nullptr : Regex(code, pcre2_code_free);
}

// A failed match (also an exhausted match limit or text that is not UTF-8) is no match.
bool regex_search(const Regex& regex, const std::string& text) {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(regex.get(), nullptr), pcre2_match_data_free);
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(pcre2_match_context_create(nullptr),
                                                                                   pcre2_match_context_free);
  if (!match || !context) {
    return false;
  }
  pcre2_set_match_limit(context.get(), 1000000);
  // The search is not anchored: the pattern "b" matches "abc" unless the schema writes ^ and $
  // itself.
  int rc = pcre2_match(regex.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.get(),
                       context.get());
  return rc >= 0;
}

// check_schema admits a type name by this set and has_type gives it a meaning, so a new name needs
// both.
const std::set<std::string> kTypes = {"null", "boolean", "object", "array", "number", "string", "integer"};

// Escapes a key for use in a JSON Pointer. Working character by character keeps the result of one
// replacement from being escaped again: "n/m" becomes "n~1m" and "a~1" becomes "a~01".
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
  return out;
}

// Compact text for messages. The replace handler substitutes bytes that are not UTF-8, where the
// default handler would throw while an error is being reported.
std::string short_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Goes by value, not by how the number was written: 2.0 is an integer and 2.5 is not.
bool is_integer(const Json& v) {
  if (v.is_number_integer()) return true;
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Infinity equals its own floor, so it has to be ruled out separately.
    return std::isfinite(d) && std::floor(d) == d;
  }
  return false;
}

bool has_type(const Json& v, const std::string& type) {
  if (type == "null") return v.is_null();
  if (type == "boolean") return v.is_boolean();
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "number") return v.is_number();
  if (type == "integer") return is_integer(v);
  return false;
}

// Equality as JSON Schema defines it: 1 and 1.0 are equal numbers; key order is ignored.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
    // extra one.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto o = b.find(it.key());
      if (o == b.end() || !json_equal(it.value(), *o)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Resolves references within the same document only: "#" is the root and "#/$defs/n" a path below
// it. Other forms and missing targets give null. The result points into root, so it lives no
// longer than root does.
const Json* resolve_ref(const Json& root, const std::string& ref) {
  if (ref == "#") return &root;
  if (!ref.starts_with("#/")) return nullptr;
  try {
    // Dropping the "#" leaves the JSON Pointer. Its constructor throws on a malformed one, such as
    // a "~" not followed by 0 or 1, which the handler turns into null.
    Json::json_pointer ptr(ref.substr(1));
    return root.contains(ptr) ? &root.at(ptr) : nullptr;
  } catch (const Json::exception&) {
    return nullptr;
  }
}

// Returns the first problem found, or nothing if the schema is well formed. The parameter at is
// the JSON Pointer of s within root, empty for the root itself. Keywords not named below, such as
// "title", are accepted with whatever value they have. A $ref is resolved but not followed, so a
// schema that refers to itself does not loop here.
std::optional<std::string> check_schema(const Json& root, const Json& s, const std::string& at, int depth) {
  if (depth > 64) return "schema nests too deeply";
  if (s.is_boolean()) return std::nullopt;
  if (!s.is_object()) return fmt::format("{} is not a schema: {}", at.empty() ? "/" : at, short_json(s));
  auto fail = [&](std::string_view key, std::string_view what) {
    return std::optional<std::string>(fmt::format("{}/{}: {}", at, key, what));
  };
  for (auto it = s.begin(); it != s.end(); ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    const std::string here = at + "/" + pointer_token(k);
    if (k == "type") {
      auto ok = [](const Json& t) { return t.is_string() && kTypes.contains(t.get<std::string>()); };
      // The test for an empty array is needed because all_of is true for one, and a type list
      // without names could match no value.
      if (!(ok(v) || (v.is_array() && !v.empty() && std::all_of(v.begin(), v.end(), ok)))) {
        return fail(k, fmt::format("{} is not a valid type", short_json(v)));
      }
    } else if (k == "properties" || k == "patternProperties" || k == "$defs" || k == "definitions") {
      if (!v.is_object()) return fail(k, "must be an object");
      for (auto p = v.begin(); p != v.end(); ++p) {
        // Here the keys are regular expressions, so they are compiled as well. The result is
        // dropped; check_object compiles them again when it matches property names.
        if (k == "patternProperties" && !compile_regex(p.key())) {
          return fail(k, fmt::format("'{}' is not a valid regular expression", p.key()));
        }
        if (auto e = check_schema(root, p.value(), here + "/" + pointer_token(p.key()), depth + 1)) return e;
      }
    } else if (k == "required") {
      if (!v.is_array() || !std::all_of(v.begin(), v.end(), [](const Json& x) { return x.is_string(); })) {
        return fail(k, "must be an array of strings");
      }
    } else if (k == "enum") {
      if (!v.is_array()) return fail(k, "must be an array");
    } else if (k == "additionalProperties" || k == "items" || k == "not" || k == "if" || k == "then" ||
               k == "else" || k == "contains" || k == "propertyNames") {
      if (auto e = check_schema(root, v, here, depth + 1)) return e;
    } else if (k == "allOf" || k == "anyOf" || k == "oneOf" || k == "prefixItems") {
      if (!v.is_array() || v.empty()) return fail(k, "must be a non-empty array");
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (auto e = check_schema(root, v[i], here + "/" + std::to_string(i), depth + 1)) return e;
      }
    } else if (k == "minLength" || k == "maxLength" || k == "minItems" || k == "maxItems" || k == "minProperties" ||
               k == "maxProperties") {
      // is_integer also admits 2.0, which is why the Checker reads these limits as double.
      if (!is_integer(v) || v.get<double>() < 0) return fail(k, "must be a non-negative integer");
    } else if (k == "minimum" || k == "maximum" || k == "exclusiveMinimum" || k == "exclusiveMaximum") {
      if (!v.is_number()) return fail(k, "must be a number");
    } else if (k == "multipleOf") {
      // Keeps check_number from dividing by zero.
      if (!v.is_number() || v.get<double>() <= 0) return fail(k, "must be a number greater than 0");
    } else if (k == "uniqueItems") {
      if (!v.is_boolean()) return fail(k, "must be a boolean");
    } else if (k == "pattern") {
      if (!v.is_string()) return fail(k, "must be a string");
      if (!compile_regex(v.get<std::string>())) {
        return fail(k, fmt::format("'{}' is not a valid regular expression", v.get<std::string>()));
      }
    } else if (k == "$ref") {
      if (!v.is_string() || resolve_ref(root, v.get<std::string>()) == nullptr) {
        return fail(k, fmt::format("cannot resolve reference {}", short_json(v)));
      }
    }
  }
  return std::nullopt;
}

// Walks one value against one schema. The step count and the exhausted flag span all nested calls
// and are not reset, so each validation needs a new Checker.
class Checker {
public:
  explicit Checker(const Json& root) : root_(root) {}

  // Applies every keyword it handles in s to v and appends to out, without stopping at the first
  // error. Subschemas for the same value keep the path; those for a property or an element extend
  // it. The depth grows by one with each nested call.
  void check(const Json& s, const Json& v, const std::string& path, std::vector<ValidationError>& out, int depth) {
    auto add = [&](std::string message) { out.push_back({path, std::move(message)}); };
    // Self-referencing combinators branch: bound the whole check, not just its depth.
    if (++steps_ > kMaxSteps) {
      // Once the limit is reached, each further call returns at once; the flag keeps the message
      // from being repeated.
      if (!exhausted_) {
        exhausted_ = true;
        add("schema is too complex to check");
      }
      return;
    }
    if (depth > 64) {
      add("schema references nest too deeply");
      return;
    }
    if (s.is_boolean()) {
      if (!s.get<bool>()) add(fmt::format("{} is not allowed", short_json(v)));
      return;
    }
    if (auto ref = s.find("$ref"); ref != s.end()) {
      // The keywords beside $ref are still applied afterwards. Using the result without a null
      // test relies on check_schema having refused references that do not resolve.
      check(*resolve_ref(root_, ref->get<std::string>()), v, path, out, depth + 1);
    }
    if (auto t = s.find("type"); t != s.end()) {
      bool ok = false;
      if (t->is_string()) {
        ok = has_type(v, t->get<std::string>());
      } else {
        for (const auto& one : *t) ok = ok || has_type(v, one.get<std::string>());
      }
      if (!ok) add(fmt::format("{} is not of type {}", short_json(v), t->is_string() ? short_json(*t) : short_json(*t)));
    }
    if (auto e = s.find("enum"); e != s.end()) {
      // Comparing with json_equal lets 1.0 match an enum entry of 1. An empty enum matches
      // nothing, so it refuses every value.
      if (std::none_of(e->begin(), e->end(), [&](const Json& x) { return json_equal(x, v); })) {
        add(fmt::format("{} is not one of {}", short_json(v), short_json(*e)));
      }
    }
    if (auto c = s.find("const"); c != s.end() && !json_equal(*c, v)) {
      add(fmt::format("{} was expected", short_json(*c)));
    }
    // Keywords for one kind of value say nothing about the others: {"minLength": 2} accepts the
    // number 5, because check_string does not run for it.
    if (v.is_object()) check_object(s, v, path, out, depth);
    if (v.is_array()) check_array(s, v, path, out, depth);
    if (v.is_string()) check_string(s, v.get<std::string>(), add);
    if (v.is_number()) check_number(s, v.get<double>(), add);
    if (auto all = s.find("allOf"); all != s.end()) {
      // Errors go straight to out, so the caller sees what failed inside each part. The
      // combinators below use passes instead and report a single message.
      for (const auto& sub : *all) check(sub, v, path, out, depth + 1);
    }
    if (auto any = s.find("anyOf"); any != s.end()) {
      if (std::none_of(any->begin(), any->end(), [&](const Json& sub) { return passes(sub, v, depth); })) {
        add(fmt::format("{} is not valid under any of the given schemas", short_json(v)));
      }
    }
    if (auto one = s.find("oneOf"); one != s.end()) {
      // Counts all matches, where anyOf stops at the first. For 3 against "number" and "integer"
      // the count is 2, which is an error too.
      auto n = std::count_if(one->begin(), one->end(), [&](const Json& sub) { return passes(sub, v, depth); });
      if (n == 0) add(fmt::format("{} is not valid under any of the given schemas", short_json(v)));
      if (n > 1) add(fmt::format("{} is valid under more than one of the given schemas", short_json(v)));
    }
    if (auto no = s.find("not"); no != s.end() && passes(*no, v, depth)) {
      add(fmt::format("{} should not be valid under {}", short_json(v), short_json(*no)));
    }
    if (auto when = s.find("if"); when != s.end()) {
      // The outcome of "if" only picks a branch; its own errors are dropped. Without "if", "then"
      // and "else" have no effect.
      if (passes(*when, v, depth)) {
        if (auto then = s.find("then"); then != s.end()) check(*then, v, path, out, depth + 1);
      } else if (auto otherwise = s.find("else"); otherwise != s.end()) {
        check(*otherwise, v, path, out, depth + 1);
      }
    }
  }

  // Needed besides the error list, because the message about exhaustion may have gone to a scratch
  // list in passes.
  [[nodiscard]] bool exhausted() const { return exhausted_; }

private:
  // Tries a schema without reporting. The scratch errors are discarded, so their path can be
  // empty.
  bool passes(const Json& s, const Json& v, int depth) {
    std::vector<ValidationError> scratch;
    check(s, v, "", scratch, depth + 1);
    // After exhaustion check returns without adding errors, and an empty list would then look like
    // a match.
    return scratch.empty() && !exhausted_;
  }

  void check_object(const Json& s, const Json& v, const std::string& path, std::vector<ValidationError>& out,
                    int depth) {
    if (auto req = s.find("required"); req != s.end()) {
      for (const auto& name : *req) {
        if (!v.contains(name.get<std::string>())) {
          out.push_back({path, fmt::format("{} is a required property", short_json(name))});
        }
      }
    }
    // Null stands for an absent keyword. That differs from an empty object, and from
    // "additionalProperties": true.
    const Json* props = s.contains("properties") ? &s.at("properties") : nullptr;
    const Json* patterns = s.contains("patternProperties") ? &s.at("patternProperties") : nullptr;
    const Json* additional = s.contains("additionalProperties") ? &s.at("additionalProperties") : nullptr;
    std::vector<std::string> unexpected;
    // A property is checked against its entry in "properties" and against every pattern that
    // matches its name. Only one that neither covers falls to "additionalProperties".
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string child = path + "/" + pointer_token(it.key());
      bool matched = false;
      if (props != nullptr) {
        if (auto p = props->find(it.key()); p != props->end()) {
          matched = true;
          check(*p, it.value(), child, out, depth + 1);
        }
      }
      if (patterns != nullptr) {
        for (auto p = patterns->begin(); p != patterns->end(); ++p) {
          if (regex_search(compile_regex(p.key()), it.key())) {
            matched = true;
            check(p.value(), it.value(), child, out, depth + 1);
          }
        }
      }
      if (!matched && additional != nullptr) {
        if (additional->is_boolean() && !additional->get<bool>()) {
          // Refused names are collected so that the object gets one error listing them all, at its
          // own path rather than at each property's.
          unexpected.push_back(it.key());
        } else {
          check(*additional, it.value(), child, out, depth + 1);
        }
      }
    }
    if (!unexpected.empty()) {
      std::string names;
      for (const auto& n : unexpected) names += (names.empty() ? "'" : ", '") + n + "'";
      out.push_back({path, fmt::format("Additional properties are not allowed ({} {} unexpected)", names,
                                       unexpected.size() == 1 ? "was" : "were")});
    }
    // The limit is read as double because the schema may write it as 2.0.
    if (auto m = s.find("minProperties"); m != s.end() && v.size() < m->get<double>()) {
      out.push_back({path, fmt::format("{} does not have enough properties", short_json(v))});
    }
    if (auto m = s.find("maxProperties"); m != s.end() && v.size() > m->get<double>()) {
      out.push_back({path, fmt::format("{} has too many properties", short_json(v))});
    }
  }

  void check_array(const Json& s, const Json& v, const std::string& path, std::vector<ValidationError>& out,
                   int depth) {
    std::size_t first_free = 0;
    if (auto prefix = s.find("prefixItems"); prefix != s.end()) {
      for (std::size_t i = 0; i < prefix->size() && i < v.size(); ++i) {
        check((*prefix)[i], v[i], path + "/" + std::to_string(i), out, depth + 1);
      }
      // "items" starts after the prefix: with one prefix schema, [1, "a"] has element 0 checked by
      // the prefix and element 1 by "items". An array shorter than the prefix is no error by
      // itself.
      first_free = prefix->size();
    }
    if (auto items = s.find("items"); items != s.end()) {
      for (std::size_t i = first_free; i < v.size(); ++i) {
        check(*items, v[i], path + "/" + std::to_string(i), out, depth + 1);
      }
    }
    if (auto m = s.find("minItems"); m != s.end() && v.size() < m->get<double>()) {
      out.push_back({path, fmt::format("{} is too short", short_json(v))});
    }
    if (auto m = s.find("maxItems"); m != s.end() && v.size() > m->get<double>()) {
      out.push_back({path, fmt::format("{} is too long", short_json(v))});
    }
    if (auto u = s.find("uniqueItems"); u != s.end() && u->get<bool>()) {
      // Compares every pair, since equality here is json_equal, under which 1 and 1.0 are
      // duplicates. The first pair found ends the whole function, so a check added below this
      // block would be skipped in that case.
      for (std::size_t i = 0; i < v.size(); ++i) {
        for (std::size_t j = i + 1; j < v.size(); ++j) {
          if (json_equal(v[i], v[j])) {
            out.push_back({path, fmt::format("{} has non-unique elements", short_json(v))});
            return;
          }
        }
      }
    }
  }

  template <class Add>
  void check_string(const Json& s, const std::string& text, Add& add) {
    std::size_t length = 0;
    // Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. "éé"
    // in its precomposed form has 4 bytes and length 2.
    for (unsigned char c : text) length += (c & 0xC0) != 0x80;
    if (auto m = s.find("minLength"); m != s.end() && length < m->get<double>()) {
      add(fmt::format("{} is too short", short_json(Json(text))));
    }
    if (auto m = s.find("maxLength"); m != s.end() && length > m->get<double>()) {
      add(fmt::format("{} is too long", short_json(Json(text))));
    }
    if (auto p = s.find("pattern"); p != s.end()) {
      if (!regex_search(compile_regex(p->get<std::string>()), text)) {
        add(fmt::format("{} does not match {}", short_json(Json(text)), short_json(*p)));
      }
    }
  }

  template <class Add>
  void check_number(const Json& s, double n, Add& add) {
    // The optional tells an absent limit from a limit of 0, which still applies.
    auto limit = [&](const char* key) -> std::optional<double> {
      auto it = s.find(key);
      return it == s.end() ? std::nullopt : std::optional<double>(it->get<double>());
    };
    if (auto m = limit("minimum"); m && n < *m) add(fmt::format("{} is less than the minimum of {}", n, *m));
    if (auto m = limit("maximum"); m && n > *m) add(fmt::format("{} is greater than the maximum of {}", n, *m));
    if (auto m = limit("exclusiveMinimum"); m && n <= *m) {
      add(fmt::format("{} is less than or equal to the minimum of {}", n, *m));
    }
    if (auto m = limit("exclusiveMaximum"); m && n >= *m) {
      add(fmt::format("{} is greater than or equal to the maximum of {}", n, *m));
    }
    if (auto m = limit("multipleOf"); m) {
      // The tolerance absorbs rounding: 0.3 / 0.1 gives 2.9999999999999996, which must count as 3.
      // A quotient that overflows is refused explicitly, because infinity minus infinity is NaN
      // and would pass the comparison.
      double q = n / *m;
      if (!std::isfinite(q) || std::fabs(q - std::round(q)) > 1e-9) add(fmt::format("{} is not a multiple of {}", n, *m));
    }
  }

  // Every call of check costs a step, including those for elements and properties, so large values
  // use up the count as well as branching schemas.
  static constexpr std::size_t kMaxSteps = 100000;
  // Held by reference: the root must outlive the Checker.
  const Json& root_;
  std::size_t steps_ = 0;
  bool exhausted_ = false;
};

}  // namespace

std::expected<Validator, std::string> Validator::compile(const Json& schema) {
  if (auto error = check_schema(schema, schema, "", 0)) {
    return std::unexpected(*error);
  }
  // The validator owns a copy, so later changes to the caller's schema do not reach it.
  return Validator(std::make_shared<const Json>(schema));
}

std::vector<ValidationError> Validator::validate(const Json& value) const {
  std::vector<ValidationError> errors;
  Checker checker(*root_);
  checker.check(*root_, value, "", errors, 0);
  // If the limit was hit inside passes, the message was discarded, and under "not" the failed
  // attempt even counts as success. This keeps an unfinished check from being taken for a valid
  // value.
  if (checker.exhausted() && errors.empty()) {
    errors.push_back({"", "schema is too complex to check"});
  }
  return errors;
}

}  // namespace tovan::json_schema
