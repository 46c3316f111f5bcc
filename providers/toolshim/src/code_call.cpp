/*
 * Turns a call of a code-execution tool into a plain shell call when its script amounts to one.
 * The script is parsed with tree-sitter's TypeScript grammar and every node of the tree is
 * visited, so a shell call counts however deeply it is nested. The result carries the command as a
 * literal string; anything that would need evaluating is refused by returning nothing.
 */
#include <tree_sitter/api.h>

#include <cstring>
#include <memory>

#include "tovan/toolshim/extraction.hpp"

#include <tovan/grammars/grammars.hpp>

namespace tovan::toolshim {

namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

// Offsets are bytes into the parsed text, so src must be the same string that was given to the
// parser.
std::string_view node_text(TSNode n, std::string_view src) {
  const auto b = ts_node_start_byte(n);
  const auto e = ts_node_end_byte(n);
  return src.substr(b, e - b);
}

// A missing field comes back as a null node, which counts as "no match" here, so callers can chain
// lookups without checking each one.
bool is(TSNode n, const char* type) { return !ts_node_is_null(n) && std::strcmp(ts_node_type(n), type) == 0; }

TSNode field(TSNode n, const char* name) { return ts_node_child_by_field_name(n, name, static_cast<uint32_t>(std::strlen(name))); }

// Matches a member call such as x.shell(...) with any plain identifier before the dot; a bare
// shell(...) is not counted.
bool is_shell_call(TSNode n, std::string_view src) {
  if (!is(n, "call_expression")) return false;
  TSNode fn = field(n, "function");
  if (!is(fn, "member_expression")) return false;
  TSNode object = field(fn, "object");
  TSNode property = field(fn, "property");
  return is(object, "identifier") && is(property, "property_identifier") && node_text(property, src) == "shell";
}

// The command of a shell call of exactly the shape shell({command: "..."}).
std::optional<std::string> command_of(TSNode call, std::string_view src) {
  TSNode args = field(call, "arguments");
  if (ts_node_is_null(args) || ts_node_named_child_count(args) != 1) return std::nullopt;
  TSNode obj = ts_node_named_child(args, 0);
  if (!is(obj, "object") || ts_node_named_child_count(obj) != 1) return std::nullopt;
  TSNode pair = ts_node_named_child(obj, 0);
  if (!is(pair, "pair")) return std::nullopt;
  TSNode key = field(pair, "key");
  TSNode value = field(pair, "value");
  bool key_ok = false;
  if (is(key, "property_identifier")) {
    key_ok = node_text(key, src) == "command";
  } else if (is(key, "string")) {
    key_ok = unquote_script_string(node_text(key, src)) == std::optional<std::string>("command");
  }
  // The value must be a quoted literal. A template string or a concatenation has another node type
  // and is refused, since its text is not known from the source alone.
  if (!key_ok || !is(value, "string")) return std::nullopt;
  return unquote_script_string(node_text(value, src));
}

}  // namespace

std::optional<std::string> unquote_script_string(std::string_view t) {
  // The length check stops a single quote character from passing as both its own opening and
  // closing quote.
  if (t.size() < 2 || (t.front() != '\'' && t.front() != '"') || t.back() != t.front()) return std::nullopt;
  const std::string_view inner = t.substr(1, t.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\') {
      // A backslash as the last inner character has nothing to escape, so the text is no complete
      // literal.
      if (i + 1 >= inner.size()) return std::nullopt;
      out += inner[++i];
    } else {
      out += inner[i];
    }
  }
  return out;
}

std::optional<ShimToolCall> code_call_to_shell_call(std::string_view name, const Json& arguments, const Tools& tools) {
  const std::string key = tool_name_key(name);
  if (key != "execute_code" && key != "execute") return std::nullopt;
  // The call is issued under the name the turn's tool list uses for its shell tool; without such a
  // tool there is nothing to convert to.
  auto shell = resolve_tool_name("shell", tools);
  if (!shell) return std::nullopt;
  if (!arguments.is_object()) return std::nullopt;
  auto code_it = arguments.find("code");
  if (code_it == arguments.end() || !code_it->is_string()) return std::nullopt;
  const std::string& code = code_it->get_ref<const std::string&>();

  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), tree_sitter_typescript())) return std::nullopt;
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser.get(), nullptr, code.data(), static_cast<uint32_t>(code.size())));
  if (!tree) return std::nullopt;
  TSNode root = ts_tree_root_node(tree.get());
  // tree-sitter returns a tree even for broken code, so syntax errors have to be asked for
  // explicitly.
  if (ts_node_has_error(root)) return std::nullopt;

  std::optional<std::string> command;
  int shell_calls = 0;
  bool bad_shape = false;
  // Every node, without recursion: code may nest deeply.
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (bool more = true; more;) {
    TSNode n = ts_tree_cursor_current_node(&cursor);
    if (is_shell_call(n, code)) {
      ++shell_calls;
      command = command_of(n, code);
      if (!command) bad_shape = true;
    }
    // Goes down first, then sideways, then climbs until some ancestor has a next sibling. Failing
    // to climb means the walk is back at the root and finished.
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
    }
  }
  // The cursor has no owning wrapper, so the loop above must not return early.
  ts_tree_cursor_delete(&cursor);
  // Two shell calls are refused even if both are well formed, because one command could not stand
  // for the whole script.
  if (shell_calls != 1 || bad_shape || !command) return std::nullopt;
  Json args = Json::object();
  args["command"] = *command;
  return ShimToolCall{*shell, std::move(args)};
}

}  // namespace tovan::toolshim
