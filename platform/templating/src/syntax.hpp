#pragma once
// The parsed form of a template: statement nodes and expression trees, each carrying
// the line it came from for error texts.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tovan/templating/environment.hpp"

namespace tovan::templating::detail {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind {
    literal,   // value
    name,      // text
    attr,      // children[0] . text
    item,      // children[0] [ children[1] ]
    slice,     // children[0] [ children[1] : children[2] ]  (null children for omitted bounds)
    filter,    // children[0] | text ( children[1..] )
    test,      // children[0] is [not] text ( children[1..] ), negated
    unary,     // text ("not", "-", "+") children[0]
    binary,    // children[0] text children[1]
    condition, // children[0] if children[1] else children[2] (null when omitted)
    list,      // [ children... ]
    dict,      // { children[2k]: children[2k+1] }
  };
  Kind kind = Kind::literal;
  std::string text;
  Json value;
  std::vector<ExprPtr> children;
  bool negated = false;
  std::size_t line = 0;
};

struct Node;
using Body = std::vector<Node>;

struct Node {
  enum class Kind { text, output, if_chain, for_loop, set, include };
  Kind kind = Kind::text;
  std::string text;                                // text; set: the variable name
  ExprPtr expr;                                    // output, set: the value; for: the iterable; include: the name
  std::vector<std::pair<ExprPtr, Body>> branches;  // if/elif conditions and bodies
  Body body;                                       // for body
  Body else_body;                                  // else of if or for
  std::vector<std::string> targets;                // for targets
  std::size_t line = 0;
};

// One piece of the source after tag splitting and whitespace control.
struct Chunk {
  enum class Kind { text, expression, statement };
  Kind kind = Kind::text;
  std::string body;
  std::size_t line = 0;
};

Result<std::vector<Chunk>> split_source(std::string_view name, std::string_view source, const Options& options);
Result<Body> parse(std::string_view name, const std::vector<Chunk>& chunks);

// Adds the variables the body reads before (or without) setting them.
void collect_undeclared(const Body& body, std::set<std::string>& out);

}  // namespace tovan::templating::detail
