/*
 * Rewrites a schema in a fixed order: collapse unions, inline references to string enumerations,
 * then prune definitions. Collapsing comes first because a definition that was a union of
 * constants becomes an enumeration, which can then be inlined. Inlining works from copies of the
 * definitions, so the tree can change while it runs. Pruning comes last, when inlined references
 * are gone, and starts from the references outside "$defs", following them through the definitions
 * they reach. Where a reference is unclear it is left in place and its target is kept.
 */
#include "tovan/tool_schema_normalize/normalize_tool_schema.hpp"

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "tovan/base/percent_encoding.hpp"
#include "tovan/base/text.hpp"
#include "tovan/json/value_ops.hpp"

namespace tovan::tool_schema_normalize {

namespace {

// These tables decide where a subschema may sit: directly under a key, under the names of a map,
// or in a list. A keyword in none of them, such as "dependencies", is not descended, so unions
// below it stay as they are.
constexpr std::array<std::string_view, 11> kSingle = {
    "if", "not", "then", "else", "items", "contains", "propertyNames", "additionalItems", "unevaluatedItems",
    "additionalProperties", "unevaluatedProperties"};
constexpr std::array<std::string_view, 5> kMap = {"$defs", "definitions", "properties", "patternProperties",
                                                  "dependentSchemas"};
constexpr std::array<std::string_view, 4> kList = {"allOf", "anyOf", "oneOf", "prefixItems"};
// A definition holding one of these keys can be reached by something other than its "$defs" name,
// so it is neither copied nor pruned.
constexpr std::array<std::string_view, 4> kAnchors = {"$id", "$anchor", "$dynamicAnchor", "$recursiveAnchor"};

template <std::size_t N>
bool among(std::string_view key, const std::array<std::string_view, N>& list) {
  for (auto k : list) {
    if (k == key) return true;
  }
  return false;
}

// Null covers a non-object, a missing key and a value that is no string. The result points into
// the object, so use or copy it before keys are added or removed.
const std::string* text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Calls `visit` on every subschema location of the node.
void visit_subschemas(Json& node, const std::function<void(Json&)>& visit) {
  // The visitor may rewrite the child it is given but must not add or remove keys of this node,
  // since the loop holds an iterator into it.
  for (auto it = node.begin(); it != node.end(); ++it) {
    const std::string& key = it.key();
    Json& v = it.value();
    if (among(key, kSingle)) {
      // "items" may hold an array of schemas, one per position, in older drafts.
      if (v.is_array()) {
        for (Json& e : v) visit(e);
      } else {
        visit(v);
      }
    } else if (among(key, kMap)) {
      if (v.is_object()) {
        for (auto& [k, child] : v.items()) visit(child);
      }
    } else if (among(key, kList)) {
      if (v.is_array()) {
        for (Json& e : v) visit(e);
      }
    }
  }
}

// Equality of the conflict test: numbers equal only within one kind of number, objects
// regardless of key order.
bool same_json(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object:
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_json(*it, *other)) return false;
      }
      return true;
    case Json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    default:
      return a == b;
  }
}

// Every check comes before the first write, so a refusal leaves the node as it was.
bool try_collapse(Json& node, std::string_view k) {
  if (node.contains("enum")) return false;
  if (auto t = node.find("type"); t != node.end() && !(t->is_string() && *t == "string")) return false;
  auto alts_it = node.find(k);
  if (alts_it == node.end() || !alts_it->is_array() || alts_it->empty()) return false;
  std::vector<std::string> values;
  std::vector<std::string> parts;
  for (const Json& alt : *alts_it) {
    if (!alt.is_object()) return false;
    for (auto it = alt.begin(); it != alt.end(); ++it) {
      if (it.key() != "const" && it.key() != "type" && it.key() != "description") return false;
    }
    const std::string* type = text_at(alt, "type");
    const std::string* constant = text_at(alt, "const");
    if (type == nullptr || *type != "string" || constant == nullptr) return false;
    if (std::find(values.begin(), values.end(), *constant) != values.end()) {
      // oneOf demands exactly one match, so a constant listed twice would be rejected by the union
      // but accepted by an enum. With anyOf the repeat changes nothing.
      if (k == "oneOf") return false;
      continue;  // anyOf: the first alternative of a value wins
    }
    values.push_back(*constant);
    if (const std::string* d = text_at(alt, "description")) parts.push_back(*constant + ": " + *d);
  }
  // Copied, not pointed to, because the removal below moves keys around.
  std::optional<std::string> existing;
  if (const std::string* d = text_at(node, "description")) existing = *d;
  json::swap_remove(node, k);
  node["type"] = "string";
  Json list = Json::array();
  for (auto& v : values) list.push_back(std::move(v));
  node["enum"] = std::move(list);
  if (!parts.empty()) {
    std::string text = "One of: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) text += "; ";
      text += parts[i];
    }
    // A description "D" and one described alternative "a" with text "x" give "D. One of: a: x".
    // Alternatives without a description appear in the enum only.
    node["description"] = existing ? *existing + ". " + text : text;
  } else if (existing) {
    node["description"] = *existing;
  }
  return true;
}

using Definitions = std::map<std::string, Json, std::less<>>;

Definitions inlinable_definitions(const Json& defs) {
  Definitions out;
  for (auto it = defs.begin(); it != defs.end(); ++it) {
    const Json& d = *it;
    if (!d.is_object()) continue;
    const std::string* type = text_at(d, "type");
    if (type == nullptr || *type != "string") continue;
    auto e = d.find("enum");
    if (e == d.end() || !e->is_array()) continue;
    // run() does not look again at what it pasted, so a "$ref" copied from a definition would stay
    // unresolved.
    if (d.contains("$ref") || d.contains("$defs")) continue;
    // An identifier copied to each place of use would name several schemas at once.
    bool anchored = contains_key_anywhere(d, "$schema");
    for (auto a : kAnchors) anchored = anchored || contains_key_anywhere(d, a);
    if (anchored) continue;
    out.emplace(it.key(), d);
  }
  return out;
}

// Walks the tree and replaces a reference by the keys of its definition. It only ever sets
// `changed` to true, so the caller's starting value counts.
struct Inliner {
  const Definitions& defs;
  bool sibling_ignoring;
  bool& changed;

  const Json* target(const Json& node, bool frozen) const {
    if (frozen) return nullptr;
    // Drafts 06 and 07 ignore the keys beside a "$ref". Inlining would bring them into force, so
    // only a bare reference qualifies.
    if (sibling_ignoring) {
      for (auto it = node.begin(); it != node.end(); ++it) {
        if (it.key() != "$ref") return nullptr;
      }
    }
    const std::string* ref = text_at(node, "$ref");
    constexpr std::string_view prefix = "#/$defs/";
    if (ref == nullptr || ref->size() < prefix.size() || !ref->starts_with(prefix)) return nullptr;
    const std::string_view rest = std::string_view(*ref).substr(prefix.size());
    // A slash points inside the definition, as in "Color/enum"; a percent sign or tilde means an
    // encoded name. Such references stay, and collect_ref_target() still protects what they name.
    if (rest.find_first_of("%/~") != std::string_view::npos) return nullptr;
    auto def = defs.find(rest);
    if (def == defs.end()) return nullptr;
    // Both sets of keys apply at once, so a key with two different values cannot be merged:
    // "type":"integer" beside a string enumeration keeps its reference. Descriptions are exempt
    // because run() joins them.
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (it.key() == "description" || it.key() == "$ref") continue;
      auto other = def->second.find(it.key());
      if (other != def->second.end() && !same_json(*it, *other)) return nullptr;
    }
    return &def->second;
  }

  void run(Json& node, bool is_root, bool frozen_in) {
    if (!node.is_object()) return;
    // Below a nested "$id" or "$schema", "#/$defs/" may no longer mean the root's definitions, so
    // nothing from there down is inlined. The root's own "$id" does not count.
    const bool frozen = frozen_in || (!is_root && (node.contains("$id") || node.contains("$schema")));
    if (const Json* def = target(node, frozen)) {
      json::swap_remove(node, "$ref");
      for (auto it = def->begin(); it != def->end(); ++it) {
        // target() has found shared keys equal, so skipping them loses nothing.
        if (it.key() == "description" || node.contains(it.key())) continue;
        node[it.key()] = *it;
      }
      if (const std::string* dd = text_at(*def, "description")) {
        const std::string* own = text_at(node, "description");
        node["description"] = own ? *own + ". " + *dd : *dd;
      }
      changed = true;
      // Stopping here also keeps a definition whose items refer back to it from expanding without
      // end.
      return;
    }
    visit_subschemas(node, [&](Json& child) { run(child, false, frozen); });
  }
};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Stepping past the inserted text keeps it from being matched again. `from` must not be empty.
    pos += to.size();
  }
}

// Counts nested objects and arrays, the root included: with a limit of 128, 128 levels pass and
// the 129th returns true. The recursion itself stops there too.
bool deeper_than(const Json& v, std::size_t limit) {
  if (!v.is_structured()) return false;
  if (limit == 0) return true;
  for (const Json& child : v) {
    if (deeper_than(child, limit - 1)) return true;
  }
  return false;
}

}  // namespace

bool declares_legacy_draft(const Json& value) {
  const std::string* schema = text_at(value, "$schema");
  if (schema == nullptr) return false;
  for (std::string_view d : {"draft-00", "draft-01", "draft-02", "draft-03", "draft-04"}) {
    if (schema->find(d) != std::string::npos) return true;
  }
  return false;
}

bool collapse_string_unions(Json& node) {
  if (!node.is_object() || declares_legacy_draft(node)) return false;
  bool changed = try_collapse(node, "oneOf");
  // The call stands before `|| changed` so that it runs even when oneOf collapsed. In that case it
  // refuses, because the node now has an enum.
  changed = try_collapse(node, "anyOf") || changed;
  visit_subschemas(node, [&](Json& child) { changed = collapse_string_unions(child) || changed; });
  return changed;
}

// Property names count as keys too, so a property called "$id" also matches; the effect is only
// that a definition is kept.
bool contains_key_anywhere(const Json& value, std::string_view key) {
  if (value.is_object()) {
    if (value.contains(key)) return true;
    for (const Json& child : value) {
      if (contains_key_anywhere(child, key)) return true;
    }
    return false;
  }
  if (value.is_array()) {
    for (const Json& child : value) {
      if (contains_key_anywhere(child, key)) return true;
    }
  }
  return false;
}

void collect_ref_target(std::string_view key, const Json& value, std::set<std::string>& names) {
  if (key != "$ref" && key != "$dynamicRef" && key != "$recursiveRef") return;
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  const auto hash = text.find('#');
  // The part before '#' is dropped, so "other.json#/$defs/E" protects the local E as well. A name
  // too many costs only a definition kept.
  const std::string fragment = hash == std::string::npos ? text : text.substr(hash);
  std::string decoded = *base::percent_decode(fragment, {.keep_broken = true});
  // Decoding "bad%FF" gives invalid UTF-8, so only the written form is used.
  if (!base::is_valid_utf8(decoded)) decoded = fragment;
  constexpr std::string_view prefix = "#/$defs/";
  for (const std::string* candidate : std::array<const std::string*, 2>{&fragment, &decoded}) {
    if (!candidate->starts_with(prefix)) continue;
    std::string rest = candidate->substr(prefix.size());
    // The cut comes before unescaping, as "~1" is a slash within the name: "A~1B" would otherwise
    // end at "A".
    rest = rest.substr(0, rest.find('/'));
    names.insert(rest);
    // "~1" goes before "~0", so that "~01" becomes "~1" and not "/".
    replace_all(rest, "~1", "/");
    replace_all(rest, "~0", "~");
    names.insert(rest);
  }
}

void collect_ref_targets(const Json& value, std::set<std::string>& names) {
  if (value.is_array()) {
    for (const Json& e : value) collect_ref_targets(e, names);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      collect_ref_target(it.key(), *it, names);
      collect_ref_targets(*it, names);
    }
  }
}

bool normalize_tool_schema(Json& schema) {
  if (!schema.is_object() || declares_legacy_draft(schema) || deeper_than(schema, kMaxDepth)) return false;
  const bool collapsed = collapse_string_unions(schema);
  auto defs_it = schema.find("$defs");
  if (defs_it == schema.end() || !defs_it->is_object()) return collapsed;
  const Definitions inlinable = inlinable_definitions(*defs_it);
  // Without an inlinable definition nothing is pruned either, even if some definitions are
  // unreferenced.
  if (inlinable.empty()) return collapsed;

  bool changed = false;
  bool sibling_ignoring = false;
  if (const std::string* s = text_at(schema, "$schema")) {
    sibling_ignoring = s->find("draft-06") != std::string::npos || s->find("draft-07") != std::string::npos;
  }
  Inliner{inlinable, sibling_ignoring, changed}.run(schema, true, false);

  std::set<std::string> referenced;
  // References inside "$defs" are left out here, since one made by an unused definition must not
  // keep another alive.
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    collect_ref_target(it.key(), *it, referenced);
    if (it.key() != "$defs") collect_ref_targets(*it, referenced);
  }
  // Inlining at the root may have moved its keys, so the earlier iterator cannot be used.
  defs_it = schema.find("$defs");
  if (defs_it != schema.end() && defs_it->is_object()) {
    Json& defs = *defs_it;
    for (auto it = defs.begin(); it != defs.end(); ++it) {
      for (auto a : kAnchors) {
        if (contains_key_anywhere(*it, a)) {
          referenced.insert(it.key());
          break;
        }
      }
    }
    std::vector<std::string> work(referenced.begin(), referenced.end());
    // Follows references from kept definitions to further ones. A name is queued only when first
    // inserted, so definitions that refer to each other do not loop; names without a definition
    // are passed over.
    while (!work.empty()) {
      const std::string name = std::move(work.back());
      work.pop_back();
      auto entry = defs.find(name);
      if (entry == defs.end()) continue;
      std::set<std::string> inner;
      collect_ref_targets(*entry, inner);
      for (const auto& n : inner) {
        if (referenced.insert(n).second) work.push_back(n);
      }
    }
    Json kept = Json::object();
    for (auto it = defs.begin(); it != defs.end(); ++it) {
      if (referenced.contains(it.key())) kept[it.key()] = *it;
    }
    // `kept` is a subset of `defs`, so equal sizes mean nothing was dropped.
    if (kept.size() != defs.size()) {
      changed = true;
      if (kept.empty()) {
        json::swap_remove(schema, "$defs");
      } else {
        defs = std::move(kept);
      }
    }
  }
  return collapsed || changed;
}

}  // namespace tovan::tool_schema_normalize
