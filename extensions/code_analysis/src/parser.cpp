/*
 * Turns source text into a FileAnalysis: functions, classes, imports and calls, found by running a
 * language's tree-sitter queries over the syntax tree. parse_file reads a file and passes it to
 * parse_source, which picks the table row by extension, parses, and runs the row's four queries.
 * For each captured name, helpers look at the parent declaration for a signature or class detail,
 * and climb the ancestors for the enclosing type or calling function. Compiled queries are cached
 * per row for the whole process, while parser, tree and cursors belong to one call. Nodes and text
 * views are valid only while that call's tree and source live.
 */
#include "tovan/code_analysis/parser.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <tovan/base/text.hpp>

#include "language_table.hpp"

namespace tovan::code_analysis {
namespace {

using sv = std::string_view;

// ---- node helpers ---------------------------------------------------------------------

bool inside_character(sv text, std::uint32_t at) {
  // UTF-8 continuation bytes have the form 10xxxxxx. An offset at the end of the text counts as a
  // boundary, so a node may reach up to the last byte.
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The node's source text; empty for a range that is reversed, past the end or splits a
// character.
sv node_text(TSNode node, sv src) {
  const std::uint32_t start = ts_node_start_byte(node);
  const std::uint32_t end = ts_node_end_byte(node);
  if (end < start || end > src.size() || inside_character(src, start) || inside_character(src, end)) return {};
  return src.substr(start, end - start);
}

// Tree-sitter counts rows from zero, the reports count lines from one.
std::uint64_t node_line(TSNode node) { return static_cast<std::uint64_t>(ts_node_start_point(node).row) + 1; }
sv kind(TSNode node) { return ts_node_type(node); }

bool contains(std::span<const sv> list, sv value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// Looks at direct children alone, including unnamed tokens, and takes the first that fits.
// find_descendant is the search through the whole subtree.
std::optional<TSNode> child_of_kind(TSNode node, sv wanted) {
  const std::uint32_t n = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < n; ++i) {
    TSNode c = ts_node_child(node, i);
    if (kind(c) == wanted) return c;
  }
  return std::nullopt;
}

// Visits the node and everything below it depth first, children in order, until `visit`
// returns true. A tree cursor keeps deep trees off the call stack.
template <class Visit>
void walk_subtree(TSNode node, Visit&& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  bool done = false;
  while (!done) {
    // The visitor runs before its node's children, so returning true also prevents the descent.
    if (visit(ts_tree_cursor_current_node(&cursor))) break;
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    // With no child left, climb until some ancestor has a next sibling. The cursor cannot go above
    // the node it was created on, so a failed step to the parent means the subtree is finished.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        done = true;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
}

// The search includes the node itself and returns the first hit in source order, parents before
// children.
std::optional<TSNode> find_descendant(TSNode node, sv wanted) {
  std::optional<TSNode> found;
  walk_subtree(node, [&](TSNode n) {
    if (kind(n) == wanted) found = n;
    return found.has_value();
  });
  return found;
}

sv trim(sv s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes repeated prefixes as well. The prefix must not be empty, since every string starts with
// an empty one and the loop would not end.
void strip_prefixes(sv& s, sv prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

// Strips quotes of either kind from both ends without pairing them. normalise_import uses this, as
// its text can end in a quote that was opened in the middle.
sv strip_quotes(sv s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

// ---- enclosing types and signatures ---------------------------------------------------

// The node's ancestors, nearest first. One descent from the root by the node's start
// byte; each step up with the runtime's parent lookup searches down from the root again,
// which costs the square of the depth.
std::vector<TSNode> ancestors(TSNode root, TSNode node) {
  std::vector<TSNode> path;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  const std::uint32_t at = ts_node_start_byte(node);
  bool found = false;
  for (;;) {
    TSNode current = ts_tree_cursor_current_node(&cursor);
    // Compared before the push, so the path holds what lies above the node and not the node
    // itself.
    if (ts_node_eq(current, node)) {
      found = true;
      break;
    }
    path.push_back(current);
    // Into the child holding the node's first byte: siblings never overlap.
    bool moved = false;
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      do {
        const TSNode child = ts_tree_cursor_current_node(&cursor);
        // The equality test also catches an empty node, which no byte range contains. The end is
        // exclusive: a child ending exactly at the wanted byte is passed over in favour of the
        // next.
        moved = ts_node_eq(child, node) || (ts_node_start_byte(child) <= at && at < ts_node_end_byte(child));
      } while (!moved && ts_tree_cursor_goto_next_sibling(&cursor));
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  if (found) {
    // The descent collected the root first, but callers want the nearest ancestor first.
    std::reverse(path.begin(), path.end());
    return path;
  }
  // An empty node (one the parser made up to recover) can hide from the byte search.
  path.clear();
  for (TSNode p = ts_node_parent(node); !ts_node_is_null(p); p = ts_node_parent(p)) path.push_back(p);
  return path;
}

// Settles on the nearest ancestor of a container kind and then reads its name in the way that kind
// stores it. If that container yields no name the result is empty; outer containers are not tried.
std::optional<std::string> find_enclosing_type(TSNode root, TSNode node, sv src, std::span<const sv> container_kinds) {
  std::optional<TSNode> found;
  for (TSNode a : ancestors(root, node)) {
    if (contains(container_kinds, kind(a))) {
      found = a;
      break;
    }
  }
  if (!found) return std::nullopt;
  const TSNode container = *found;
  const sv k = kind(container);
  const std::uint32_t n = ts_node_child_count(container);
  // In `impl Display for Point` the type is what follows `for`, so the result is Point. Without a
  // `for`, as in `impl Point`, the first direct type_identifier is taken.
  if (k == "impl_item") {
    bool after_for = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      TSNode c = ts_node_child(container, i);
      if (after_for && (kind(c) == "type_identifier" || kind(c) == "generic_type" || kind(c) == "scoped_type_identifier")) {
        return std::string(node_text(c, src));
      }
      if (node_text(c, src) == "for") after_for = true;
    }
    if (auto t = child_of_kind(container, "type_identifier")) return std::string(node_text(*t, src));
    return std::nullopt;
  }
  // Reached for Go, whose method names its type in the receiver, the first parameter list. The
  // search goes deep because a pointer receiver such as `(s *Server)` wraps the type in another
  // node.
  if (k == "method_declaration") {
    auto receiver = child_of_kind(container, "parameter_list");
    if (!receiver) return std::nullopt;
    if (auto t = find_descendant(*receiver, "type_identifier")) return std::string(node_text(*t, src));
    return std::nullopt;
  }
  // Here the name sits one level further down, in the type_spec.
  if (k == "type_declaration") {
    auto spec = child_of_kind(container, "type_spec");
    if (!spec) return std::nullopt;
    if (auto t = child_of_kind(*spec, "type_identifier")) return std::string(node_text(*t, src));
    return std::nullopt;
  }
  // Grammars differ in the kind used for a type's name. The kinds are tried in this order over the
  // direct children, and the first kind present wins.
  for (sv name_kind : {sv("identifier"), sv("type_identifier"), sv("constant"), sv("simple_identifier")}) {
    if (auto t = child_of_kind(container, name_kind)) return std::string(node_text(*t, src));
  }
  return std::nullopt;
}

// Limits a return type to 30 bytes: longer text is cut to 27 and gets three dots. The cut moves
// back to the start of a character, so the result stays valid UTF-8 and may be slightly shorter.
std::string shorten(sv s) {
  if (s.size() <= 30) return std::string(s);
  std::size_t cut = 27;
  while (cut > 0 && inside_character(s, static_cast<std::uint32_t>(cut))) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

constexpr std::array<sv, 6> kParameterKinds{"parameters",      "formal_parameters",     "parameter_list",
                                            "function_value_parameters", "method_parameters", "lambda_parameters"};

// Joins the parameter text with the return type, if there is one: `function f(a: number): string`
// in TypeScript gives `(a: number)->string`. Without either the result is empty, and so it is for
// a plain `()`, which would tell the reader nothing.
std::optional<std::string> build_signature(TSNode fn, sv src) {
  std::string sig = "()";
  for (sv k : kParameterKinds) {
    if (auto params = child_of_kind(fn, k)) {
      const sv text = node_text(*params, src);
      if (text.size() > 60) {
        // Long lists shrink to a number, taken as the commas in the text plus one: two commas give
        // `(3 args)`.
        sig = "(" + std::to_string(std::count(text.begin(), text.end(), ',') + 1) + " args)";
      } else {
        sig = std::string(text);
      }
      break;
    }
  }
  const std::uint32_t n = ts_node_child_count(fn);
  for (std::uint32_t i = 0; i < n; ++i) {
    TSNode c = ts_node_child(fn, i);
    const sv k = kind(c);
    // Some grammars wrap the return type in a node of its own, whose text can still carry the
    // leading `->` or `:`. Both are removed so that the arrow added here is the only one.
    if (k == "type_annotation" || k == "return_type" || k == "type") {
      sv t = trim(node_text(c, src));
      strip_prefixes(t, "->");
      while (!t.empty() && t.front() == ':') t.remove_prefix(1);
      t = trim(t);
      if (!t.empty()) sig += "->" + shorten(t);
      break;
    }
    // Other grammars leave the arrow as a separate token with the type as the next sibling.
    if (node_text(c, src) == "->") {
      if (i + 1 < n) {
        const sv t = trim(node_text(ts_node_child(fn, i + 1), src));
        if (!t.empty()) sig += "->" + shorten(t);
      }
      break;
    }
  }
  if (sig == "()") return std::nullopt;
  return sig;
}

// ---- class details --------------------------------------------------------------------

std::optional<sv> type_or_identifier(TSNode node, sv src) {
  // A type_identifier anywhere below wins over a plain identifier, even one that comes earlier.
  if (auto t = find_descendant(node, "type_identifier")) return node_text(*t, src);
  if (auto t = find_descendant(node, "identifier")) return node_text(*t, src);
  return std::nullopt;
}

// Finds what a class extends, one branch per language since the trees have little in common. A
// language without a branch, such as Go, gets no value. For Kotlin and Swift the first listed base
// is reported, for Python the whole argument list.
std::optional<std::string> class_bases(TSNode cls, sv src, sv language) {
  std::optional<std::string> found;
  if (language == "rust") {
    // Rust structs, traits and enums have no base; an impl block is described by its trait. `impl
    // Display for Point` gives `impl Display`, and an impl without a trait gives plain `impl`.
    if (kind(cls) != "impl_item") return std::nullopt;
    const std::uint32_t n = ts_node_child_count(cls);
    std::optional<std::uint32_t> for_at;
    for (std::uint32_t i = 0; i < n && !for_at; ++i) {
      if (node_text(ts_node_child(cls, i), src) == "for") for_at = i;
    }
    if (!for_at) return std::string("impl");
    std::optional<sv> remembered;
    for (std::uint32_t i = 0; i < *for_at; ++i) {
      TSNode c = ts_node_child(cls, i);
      const sv k = kind(c);
      // Overwritten on each hit, so the type nearest before `for` is kept, which is the trait.
      if (k == "type_identifier" || k == "scoped_type_identifier" || k == "generic_type") remembered = node_text(c, src);
    }
    if (!remembered) return std::nullopt;
    found = "impl " + std::string(*remembered);
  } else if (language == "python") {
    if (auto args = child_of_kind(cls, "argument_list")) {
      const sv t = trim(node_text(*args, src));
      // The parentheses are dropped because class_detail adds its own. `class A(B, C)` gives `B,
      // C`, while an empty `()` has two characters and gives nothing.
      if (t.size() >= 3 && t.front() == '(' && t.back() == ')') found = std::string(t.substr(1, t.size() - 2));
    }
  } else if (language == "javascript") {
    if (auto heritage = child_of_kind(cls, "class_heritage")) {
      const std::uint32_t n = ts_node_child_count(*heritage);
      for (std::uint32_t i = 0; i < n; ++i) {
        const sv t = trim(node_text(ts_node_child(*heritage, i), src));
        // The heritage node holds the keyword as well as the expression; the first child that is
        // not the keyword is the base.
        if (!t.empty() && t != "extends") {
          found = std::string(t);
          break;
        }
      }
    }
  } else if (language == "typescript" || language == "tsx") {
    std::optional<sv> t;
    if (auto heritage = child_of_kind(cls, "class_heritage")) {
      if (auto ext = child_of_kind(*heritage, "extends_clause")) t = type_or_identifier(*ext, src);
    }
    // The second form belongs to interfaces, which keep their extends clause directly below the
    // declaration.
    if (!t) {
      if (auto ext = child_of_kind(cls, "extends_type_clause")) t = type_or_identifier(*ext, src);
    }
    if (t) found = std::string(*t);
  } else if (language == "java") {
    std::optional<sv> t;
    if (auto super = child_of_kind(cls, "superclass")) t = type_or_identifier(*super, src);
    if (!t) {
      if (auto ext = child_of_kind(cls, "extends_interfaces")) t = type_or_identifier(*ext, src);
    }
    if (t) found = std::string(*t);
  } else if (language == "kotlin") {
    if (auto specs = child_of_kind(cls, "delegation_specifiers")) {
      if (auto spec = child_of_kind(*specs, "delegation_specifier")) {
        std::optional<sv> t;
        // A base appears as a bare type for an interface, or inside a constructor call for a
        // class, as in `Base()`.
        if (auto user = child_of_kind(*spec, "user_type")) t = type_or_identifier(*user, src);
        if (!t) {
          if (auto ctor = child_of_kind(*spec, "constructor_invocation")) {
            if (auto user = child_of_kind(*ctor, "user_type")) t = type_or_identifier(*user, src);
          }
        }
        if (t) found = std::string(*t);
      }
    }
  } else if (language == "swift") {
    if (auto inherit = child_of_kind(cls, "inheritance_specifier")) {
      std::optional<TSNode> t;
      if (auto user = find_descendant(*inherit, "user_type")) t = find_descendant(*user, "type_identifier");
      if (!t) t = find_descendant(*inherit, "type_identifier");
      if (t) found = std::string(node_text(*t, src));
    }
  } else if (language == "ruby") {
    // A qualified base such as `A::B` is looked for first, so that it is reported in full.
    if (auto super = child_of_kind(cls, "superclass")) {
      auto t = child_of_kind(*super, "scope_resolution");
      if (!t) t = child_of_kind(*super, "constant");
      if (t) found = std::string(node_text(*t, src));
    }
  }
  // node_text gives an empty view for a range it rejects; that is treated as no base, so no empty
  // parentheses are printed.
  if (found && found->empty()) return std::nullopt;
  return found;
}

// Lists the field names of the first body found below the class, one for each field declaration.
// Up to five are written out as `{a,b}`; from six on, only the number is given, as in `{7f}`.
std::optional<std::string> class_fields(TSNode cls, sv src, std::span<const sv> body_kinds) {
  std::optional<TSNode> body;
  for (sv k : body_kinds) {
    if ((body = find_descendant(cls, k))) break;
  }
  if (!body) return std::nullopt;
  std::vector<sv> names;
  const std::uint32_t n = ts_node_child_count(*body);
  for (std::uint32_t i = 0; i < n; ++i) {
    TSNode field = ts_node_child(*body, i);
    // A class body also holds methods and punctuation, which are passed over.
    if (kind(field) != "field_declaration") continue;
    std::optional<TSNode> name;
    // The name's place depends on the grammar: Java keeps it inside a declarator, Go directly in
    // the field. The last fallback covers an embedded Go field, which has a type and no name.
    if (auto decl = child_of_kind(field, "variable_declarator")) name = child_of_kind(*decl, "identifier");
    if (!name) name = child_of_kind(field, "field_identifier");
    if (!name) name = child_of_kind(field, "identifier");
    if (!name) name = child_of_kind(field, "type_identifier");
    if (name) names.push_back(node_text(*name, src));
  }
  if (names.empty()) return std::nullopt;
  if (names.size() >= 6) return "{" + std::to_string(names.size()) + "f}";
  std::string out = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ",";
    out += names[i];
  }
  return out + "}";
}

// With both parts the result reads `(Base) {x,y}`; with one part it is that part alone, and with
// neither it is empty.
std::optional<std::string> class_detail(TSNode cls, sv src, const LanguageSpec& row) {
  auto bases = class_bases(cls, src, row.name);
  auto fields = row.field_body_kinds.empty() ? std::nullopt : class_fields(cls, src, row.field_body_kinds);
  if (bases && fields) return "(" + *bases + ") " + *fields;
  if (bases) return "(" + *bases + ")";
  return fields;
}

// ---- imports and callers --------------------------------------------------------------

std::string normalise_import(sv text) {
  sv s = trim(text);
  // The trailing space in each keyword keeps `require ` from matching the start of
  // `require_relative `.
  for (sv prefix : {sv("use "), sv("import "), sv("from "), sv("require_relative "), sv("require "), sv("load ")}) {
    strip_prefixes(s, prefix);
  }
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  s = strip_quotes(trim(s));
  // Cut before looking for ` from `: in Python the module stands on the left of ` import `, in
  // JavaScript on the right of ` from `.
  if (auto at = s.find(" import "); at != sv::npos) s = s.substr(0, at);
  if (auto at = s.find(" from "); at != sv::npos) {
    const std::size_t rest = at + 6;
    sv after = inside_character(s, static_cast<std::uint32_t>(rest)) ? sv() : s.substr(rest);
    after = strip_quotes(trim(after));
    if (!after.empty()) return std::string(after);
  }
  if (auto at = s.find("::{"); at != sv::npos) return std::string(s.substr(0, at));
  return std::string(s);
}

// Names the innermost function around a call. A function node without a usable name is passed over
// and the climb goes on, ending in `<module>` for calls at the top level.
std::string find_caller(TSNode root, TSNode node, sv src, const LanguageSpec& row) {
  for (TSNode parent : ancestors(root, node)) {
    const sv k = kind(parent);
    if (!contains(row.function_kinds, k)) continue;
    if (k == "init_declaration") return "init";
    if (k == "deinit_declaration") return "deinit";
    if (k == "variable_declarator") {
      // The grammars name an anonymous function value `function_expression`.
      if (!child_of_kind(parent, "arrow_function") && !child_of_kind(parent, "function_expression")) continue;
    }
    const std::uint32_t n = ts_node_child_count(parent);
    for (std::uint32_t i = 0; i < n; ++i) {
      TSNode c = ts_node_child(parent, i);
      if (contains(row.name_kinds, kind(c))) return std::string(node_text(c, src));
    }
  }
  return "<module>";
}

// ---- queries --------------------------------------------------------------------------

struct Pcre2Deleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// A query's text predicates, by pattern: `#match?` and `#not-match?` with a capture and a
// regular expression, `#eq?` and `#not-eq?` with a capture and a text or a second capture.
struct Predicate {
  // Held without the leading `#`, as the query library delivers it.
  std::string op;
  std::uint32_t capture = 0;
  std::optional<std::uint32_t> other_capture;
  std::string literal;
  // Set for the two match operators alone; the eq operators use literal or other_capture.
  std::shared_ptr<pcre2_code> regex;
};

// Owns the raw query and frees it. A copy would free it a second time, so instances are kept
// behind unique_ptr.
struct CompiledQuery {
  TSQuery* query = nullptr;
  std::vector<std::vector<Predicate>> predicates;  // by pattern index
  // Indexed by capture id, the number a match reports for its nodes.
  std::vector<std::string> capture_names;
  ~CompiledQuery() {
    if (query) ts_query_delete(query);
  }
};

std::string query_string(const TSQuery* query, std::uint32_t id) {
  std::uint32_t len = 0;
  const char* text = ts_query_string_value_for_id(query, id, &len);
  return std::string(text, len);
}

// Returns null when the query text is invalid or a regular expression does not compile;
// parse_source then leaves that part of the analysis empty.
std::unique_ptr<CompiledQuery> compile(const LanguageSpec& row, sv source) {
  std::uint32_t error_offset = 0;
  TSQueryError error = TSQueryErrorNone;
  TSQuery* query =
      ts_query_new(row.grammar(), source.data(), static_cast<std::uint32_t>(source.size()), &error_offset, &error);
  if (!query) return nullptr;
  auto out = std::make_unique<CompiledQuery>();
  // Ownership passes here, before the early return further down, so that return frees the query
  // too.
  out->query = query;
  for (std::uint32_t i = 0; i < ts_query_capture_count(query); ++i) {
    std::uint32_t len = 0;
    const char* name = ts_query_capture_name_for_id(query, i, &len);
    out->capture_names.emplace_back(name, len);
  }
  for (std::uint32_t p = 0; p < ts_query_pattern_count(query); ++p) {
    std::uint32_t steps = 0;
    const TSQueryPredicateStep* step = ts_query_predicates_for_pattern(query, p, &steps);
    std::vector<Predicate> list;
    std::vector<TSQueryPredicateStep> current;
    for (std::uint32_t s = 0; s < steps; ++s) {
      // The library delivers a pattern's predicates as one flat list of steps, with a Done step
      // closing each. Steps are gathered until then and judged as a unit.
      if (step[s].type != TSQueryPredicateStepTypeDone) {
        current.push_back(step[s]);
        continue;
      }
      // The supported form is an operator, a capture and one argument. Any other shape is dropped,
      // and the pattern then matches without it.
      if (current.size() == 3 && current[0].type == TSQueryPredicateStepTypeString &&
          current[1].type == TSQueryPredicateStepTypeCapture) {
        Predicate pred;
        pred.op = query_string(query, current[0].value_id);
        pred.capture = current[1].value_id;
        if (current[2].type == TSQueryPredicateStepTypeCapture) {
          pred.other_capture = current[2].value_id;
        } else {
          pred.literal = query_string(query, current[2].value_id);
        }
        if (pred.op == "match?" || pred.op == "not-match?") {
          int code = 0;
          PCRE2_SIZE offset = 0;
          // UTF mode expects valid UTF-8 in the subject; parse_source checks the source and
          // node_text does not split characters.
          pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pred.literal.data()), pred.literal.size(),
                                         PCRE2_UTF, &code, &offset, nullptr);
          if (!re) return nullptr;  // a query whose predicate cannot be evaluated does not compile
          pred.regex = std::shared_ptr<pcre2_code>(re, Pcre2Deleter{});
        }
        if (pred.op == "match?" || pred.op == "not-match?" || pred.op == "eq?" || pred.op == "not-eq?") {
          list.push_back(std::move(pred));
        }
      }
      current.clear();
    }
    // Pushed even when empty, because predicates_hold uses the pattern index to find its list.
    out->predicates.push_back(std::move(list));
  }
  return out;
}

// Returns the first node with this capture. No value means the capture is absent, which differs
// from a capture with empty text.
std::optional<sv> captured_text(const TSQueryMatch& match, std::uint32_t capture, sv src) {
  for (std::uint16_t i = 0; i < match.capture_count; ++i) {
    if (match.captures[i].index == capture) return node_text(match.captures[i].node, src);
  }
  return std::nullopt;
}

bool regex_matches(pcre2_code* re, sv text) {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(re, nullptr);
  // Searches anywhere in the text; a pattern that must cover it all needs its own anchors. The
  // match data is created per call, so threads can share the compiled expression.
  const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
  pcre2_match_data_free(data);
  // No match and errors are both negative codes, so an error counts as no match.
  return rc >= 0;
}

// The predicates of a pattern are joined by "and": the first that fails rejects the match.
bool predicates_hold(const CompiledQuery& q, const TSQueryMatch& match, sv src) {
  if (match.pattern_index >= q.predicates.size()) return true;
  for (const Predicate& p : q.predicates[match.pattern_index]) {
    auto text = captured_text(match, p.capture, src);
    if (!text) continue;  // a capture absent from this match leaves its predicate unchecked
    bool ok = true;
    if (p.op == "match?" || p.op == "not-match?") {
      // Comparing with the operator's sense turns the result round for the negated form:
      // not-match? holds when the expression finds nothing. The eq operators below work the same
      // way.
      ok = regex_matches(p.regex.get(), *text) == (p.op == "match?");
    } else {
      std::optional<sv> other = p.other_capture ? captured_text(match, *p.other_capture, src) : sv(p.literal);
      if (!other) continue;
      ok = (*text == *other) == (p.op == "eq?");
    }
    if (!ok) return false;
  }
  return true;
}

// Calls `each` with every node captured under `name` by the matches that hold, in order.
template <class Fn>
void for_each_capture(const CompiledQuery& q, TSNode root, sv src, sv name, Fn&& each) {
  TSQueryCursor* cursor = ts_query_cursor_new();
  ts_query_cursor_exec(cursor, q.query, root);
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor, &match)) {
    if (!predicates_hold(q, match, src)) continue;
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      // Captures under another name, such as helpers used by a predicate, are not reported.
      if (q.capture_names[match.captures[i].index] == name) each(match.captures[i].node);
    }
  }
  ts_query_cursor_delete(cursor);
}

// The four compiled queries of a row, built once and shared by every thread: a compiled
// query is only read while cursors run it.
struct RowQueries {
  std::unique_ptr<CompiledQuery> functions, classes, imports, calls;
};

// Compiles a row's queries on first use; the flag per row lets threads with different languages
// proceed without waiting for one another. The row must be an element of the table itself, as its
// index comes from its address. A query that failed stays null and is not tried again.
const RowQueries& queries_for(const LanguageSpec& row) {
  static std::array<RowQueries, 10> cache;
  static std::array<std::once_flag, 10> once;
  const std::size_t index = static_cast<std::size_t>(&row - language_table().data());
  std::call_once(once[index], [&] {
    cache[index].functions = compile(row, row.function_query);
    cache[index].classes = compile(row, row.class_query);
    cache[index].imports = compile(row, row.import_query);
    cache[index].calls = compile(row, row.call_query);
  });
  return cache[index];
}

// The function query captures a name node, which initialisers lack, so they are found by walking
// the tree. They are appended after the named functions, so the list is not in line order.
void swift_initialisers(TSNode root, sv src, const LanguageSpec& row, std::vector<FunctionInfo>& out) {
  walk_subtree(root, [&](TSNode n) {
    const sv k = kind(n);
    if (k == "init_declaration" || k == "deinit_declaration") {
      out.push_back({k == "init_declaration" ? "init" : "deinit", find_enclosing_type(root, n, src, row.container_kinds),
                     build_signature(n, src), node_line(n)});
    }
    // Returning false keeps the walk going through the whole tree, nested types included.
    return false;
  });
}

// Takes what follows the last dot: `a.tar.gz` gives `gz`. A leading dot alone does not start an
// extension, so `.profile` gives none.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!base::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

const LanguageSpec* row_for(const std::filesystem::path& path) {
  auto ext = extension_of(path);
  return ext ? language_for_extension(*ext) : nullptr;
}

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

}  // namespace

// A last line without a newline still counts: `a\nb` has 2 lines, `a\n` has 1, empty text 0.
std::uint64_t count_text_lines(std::string_view text) {
  if (text.empty()) return 0;
  auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() != '\n') ++lines;
  return lines;
}

std::optional<std::string_view> language_for(const std::filesystem::path& path) {
  const LanguageSpec* row = row_for(path);
  if (!row) return std::nullopt;
  return row->name;
}

// The path serves to choose the language and label the result; nothing is read from disk. Unknown
// extensions, invalid UTF-8 and a parse without a tree give no value. The size limit comes before
// the casts to 32 bits, which would otherwise cut the length.
std::optional<FileAnalysis> parse_source(const std::filesystem::path& path, std::string_view src) {
  const LanguageSpec* row = row_for(path);
  if (!row || !base::is_valid_utf8(src) || src.size() > UINT32_MAX) return std::nullopt;
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), row->grammar())) return std::nullopt;
  // Some inputs send a grammar round in circles (a few dozen bytes of broken Swift do), so
  // a parse gets five seconds and ten more microseconds per byte; past that the file is
  // left out like one without a tree.
  ts_parser_set_timeout_micros(parser.get(), 5'000'000 + 10 * static_cast<std::uint64_t>(src.size()));
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser.get(), nullptr, src.data(), static_cast<std::uint32_t>(src.size())));
  if (!tree) return std::nullopt;
  const TSNode root = ts_tree_root_node(tree.get());
  const RowQueries& q = queries_for(*row);

  FileAnalysis out;
  out.path = path;
  out.language = row->name;
  out.line_count = count_text_lines(src);
  if (q.functions) {
    for_each_capture(*q.functions, root, src, "name", [&](TSNode n) {
      // The captured node is just the name; its parent is the declaration that holds the
      // parameters and return type.
      TSNode parent = ts_node_parent(n);
      out.functions.push_back({std::string(node_text(n, src)), find_enclosing_type(root, n, src, row->container_kinds),
                               ts_node_is_null(parent) ? std::nullopt : build_signature(parent, src), node_line(n)});
    });
    if (row->name == "swift") swift_initialisers(root, src, *row, out.functions);
  }
  if (q.classes) {
    for_each_capture(*q.classes, root, src, "name", [&](TSNode n) {
      TSNode parent = ts_node_parent(n);
      out.classes.push_back({std::string(node_text(n, src)),
                             ts_node_is_null(parent) ? std::nullopt : class_detail(parent, src, *row), node_line(n)});
    });
  }
  if (q.imports) {
    for_each_capture(*q.imports, root, src, "path", [&](TSNode n) {
      std::string module = normalise_import(node_text(n, src));
      // Repeated modules raise a count on the first entry, so the list keeps the order of first
      // appearance: two imports of `os` give one entry with count 2.
      auto seen = std::find_if(out.imports.begin(), out.imports.end(),
                               [&](const ImportInfo& i) { return i.module == module; });
      if (seen != out.imports.end()) {
        ++seen->count;
      } else {
        out.imports.push_back({std::move(module), 1});
      }
    });
  }
  if (q.calls) {
    for_each_capture(*q.calls, root, src, "name", [&](TSNode n) {
      // Calls are not merged; each one keeps its caller and line. A Rust callee can be a whole
      // path such as `Foo::new`.
      out.calls.push_back({find_caller(root, n, src, *row), std::string(node_text(n, src)), node_line(n)});
    });
  }
  return out;
}

std::optional<FileAnalysis> parse_file(const std::filesystem::path& path) {
  // Checked first, so that files in unsupported languages are not opened.
  if (!row_for(path)) return std::nullopt;
  std::error_code ec;
  // Opening a directory as a stream can succeed on some platforms, so directories are turned away
  // here. The error code form reports a failure without throwing.
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream read;
  read << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // The temporary string lives until parse_source returns, which covers the tree and the views
  // into it.
  return parse_source(path, read.str());
}

}  // namespace tovan::code_analysis
