// Rendering: evaluating expressions over ordered JSON values, running the statements,
// and the built-in filters and tests.

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "syntax.hpp"

#include "tovan/base/try.hpp"

namespace tovan::templating {

using detail::Body;
using detail::Expr;
using detail::Node;

// Runs parsed templates against a JSON context and builds the text they produce. Environment
// parses sources into bodies and keeps them by name beside its filters and tests; a render puts a
// Renderer over those tables, which walks the nodes, evaluates their expressions to Value and
// appends text. Variables come from a stack of frames, innermost first, then from the context.
// Includes go through a resolver back to the held templates or the loader. A failure travels as
// the error side of Result and ends the render.
std::string_view describe(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::syntax_error: return "syntax error";
    case ErrorKind::undefined_error: return "undefined value";
    case ErrorKind::invalid_operation: return "invalid operation";
    case ErrorKind::template_not_found: return "template not found";
    case ErrorKind::unknown_filter: return "unknown filter";
    case ErrorKind::unknown_test: return "unknown test";
    case ErrorKind::bad_argument: return "invalid argument";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "invalid operation";
}

std::string Error::text() const {
  std::string out = fmt::format("{}: {}", describe(kind), detail);
  if (!template_name.empty() && line > 0) {
    out += fmt::format(" (in {}:{})", template_name, line);
  }
  return out;
}

namespace {

// Empty strings, arrays and objects, zero, null and undefined count as false. The undefined flag
// is tested first because an undefined Value carries a null json.
bool truthy(const Value& v) {
  if (v.undefined) {
    return false;
  }
  const Json& j = v.json;
  if (j.is_null()) return false;
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number_integer()) return j.get<std::int64_t>() != 0;
  if (j.is_number()) return j.get<double>() != 0.0;
  if (j.is_string()) return !j.get_ref<const std::string&>().empty();
  return !j.empty();
}

// Text of a floating-point number that still shows it is one. The "nan" and "inf" cases return
// early because neither text has a "." or an "e", so the check below would turn them into "nan.0"
// and "inf.0".
std::string number_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  auto s = fmt::format("{}", d);
  // If the formatter gives "2" for 2.0, the result becomes "2.0", so 6 / 3 renders as 2.0.
  // Exponent forms such as "1e+20" are left alone.
  if (s.find_first_of(".e") == std::string::npos) {
    s += ".0";
  }
  return s;
}

std::string to_text(const Value& v) {
  if (v.undefined) {
    return {};
  }
  const Json& j = v.json;
  if (j.is_string()) return j.get<std::string>();
  if (j.is_null()) return "none";
  if (j.is_boolean()) return j.get<bool>() ? "true" : "false";
  // Must come before the integer test: is_number_integer() is also true for unsigned numbers, and
  // reading those as int64 would print values above its maximum as negative.
  if (j.is_number_unsigned()) return std::to_string(j.get<std::uint64_t>());
  if (j.is_number_integer()) return std::to_string(j.get<std::int64_t>());
  if (j.is_number_float()) return number_text(j.get<double>());
  // Arrays and objects render as compact JSON. The replace handler swaps invalid UTF-8 for the
  // replacement character, where the default handler would throw out of the render.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Wraps JSON as a defined value; a null passed here is a real none, distinct from undefined.
Value of(Json j) { return Value{std::move(j), false}; }

// Type names for error messages. Signed, unsigned and floating-point numbers all reach the default
// branch and read "number".
std::string_view type_name(const Value& v) {
  if (v.undefined) return "undefined";
  switch (v.json.type()) {
    case Json::value_t::null: return "none";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "number";
  }
}

// A sequence index counted from the end when negative.
std::optional<std::size_t> index_into(std::int64_t i, std::size_t size) {
  // With size 3, -1 becomes 2, while -4 becomes -1 and is refused below.
  if (i < 0) {
    i += static_cast<std::int64_t>(size);
  }
  // The sign is tested before the cast, because a negative value cast to size_t would turn into a
  // huge one.
  if (i < 0 || static_cast<std::size_t>(i) >= size) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(i);
}

// One level of variables. The transparent comparator lets lookup() search by string_view without
// building a string.
struct Frame {
  std::map<std::string, Value, std::less<>> vars;
};

// Finds the parsed body of an included template.
using Resolver = std::function<Result<const Body*>(const std::string& name)>;

// Executes one render: statements append to the output string while expressions evaluate to Value.
// It holds references to the options, filters, tests and context and a view of the name, so all of
// these must outlive it. The current name, include depth and frame stack change as it runs, so
// each render gets its own instance.
class Renderer {
public:
  Renderer(const Options& options, const std::map<std::string, Filter, std::less<>>& filters,
           const std::map<std::string, Test, std::less<>>& tests, std::string_view name, const Json& context,
           const Resolver* resolve = nullptr)
      : options_(options), filters_(filters), tests_(tests), name_(name), context_(context), resolve_(resolve) {
    // The bottom frame takes top-level {% set %} variables and stays for the whole render, so
    // frames_.back() is valid in run_node.
    frames_.emplace_back();
  }

  // Runs the nodes in order and stops at the first error. Text appended before the error stays in
  // out; the callers in Environment drop it by returning the error instead.
  Result<void> run(const Body& body, std::string& out) {
    for (const auto& node : body) {
      TOVAN_TRY(auto ok, run_node(node, out));
      (void)ok;
    }
    return {};
  }

private:
  // Puts the current template name on the error. The name is copied, because name_ may view a
  // local string of run_include that is gone by the time the error is read.
  std::unexpected<Error> error(ErrorKind kind, std::string detail, std::size_t line) const {
    return std::unexpected(Error{kind, std::move(detail), std::string(name_), line});
  }

  // A value about to be used: undefined is an error only when strict.
  Result<Value> use(Value v, std::size_t line, std::string_view what) const {
    // eval() hands back undefined without complaint even in strict mode, and the consumer calls
    // this. That split is what lets "x is defined" and "x|default(1)" work on a missing x when
    // strict.
    if (v.undefined && options_.strict_undefined) {
      return error(ErrorKind::undefined_error, fmt::format("'{}' is undefined", what), line);
    }
    return v;
  }

  // The bool is true on every success and carries no information; callers need only the error
  // side.
  Result<bool> run_node(const Node& n, std::string& out) {
    switch (n.kind) {
      case Node::Kind::text:
        out += n.text;
        return true;
      case Node::Kind::output: {
        TOVAN_TRY(auto v, eval(*n.expr));
        TOVAN_TRY(v, use(std::move(v), n.line, describe_expr(*n.expr)));
        out += to_text(v);
        return true;
      }
      case Node::Kind::set: {
        TOVAN_TRY(auto v, eval(*n.expr));
        // Writes to the innermost frame, so the variable lasts until the body being run ends. One
        // set in a loop body is gone on the next pass, and an outer variable of the same name is
        // hidden, not changed.
        frames_.back().vars[n.text] = std::move(v);
        return true;
      }
      case Node::Kind::if_chain: {
        // Conditions are evaluated in order and only up to the first true one, so an error in a
        // later {% elif %} condition does not surface once a branch has been taken.
        for (const auto& [cond, body] : n.branches) {
          TOVAN_TRY(auto v, eval(*cond));
          TOVAN_TRY(v, use(std::move(v), n.line, describe_expr(*cond)));
          if (truthy(v)) {
            TOVAN_TRY(auto ok, scoped(body, out, {}));
            return ok;
          }
        }
        TOVAN_TRY(auto ok, scoped(n.else_body, out, {}));
        return ok;
      }
      case Node::Kind::for_loop:
        return run_for(n, out);
      case Node::Kind::include:
        return run_include(n, out);
    }
    return true;
  }

  // The included template sees the variables in scope here.
  Result<bool> run_include(const Node& n, std::string& out) {
    TOVAN_TRY(auto v, eval(*n.expr));
    // An undefined name carries null json, so it fails here whether or not the environment is
    // strict.
    if (!v.json.is_string()) {
      return error(ErrorKind::invalid_operation, "template name must be a string", n.line);
    }
    const std::string target = v.json.get<std::string>();
    if (resolve_ == nullptr) {
      return error(ErrorKind::template_not_found, fmt::format("template {} does not exist", target), n.line);
    }
    // Stops a template that includes itself, directly or through others, before it exhausts the
    // call stack. Depth starts at 0, so 64 nested includes run and the 65th is the error.
    if (++depth_ > 64) {
      return error(ErrorKind::invalid_operation, "includes nested too deeply", n.line);
    }
    auto body = (*resolve_)(target);
    if (!body) {
      --depth_;
      return std::unexpected(body.error());
    }
    // Errors raised inside the included body must name that template, so name_ points to it during
    // the run. It views the local target and therefore has to be put back before this method
    // returns, on failure too.
    const std::string_view outer = name_;
    name_ = target;
    // The fresh frame sits on top of the includer's frames: the included body can read those
    // variables, but what it sets goes away with the frame.
    auto r = scoped(**body, out, {});
    name_ = outer;
    --depth_;
    return r;
  }

  // Runs a body with the given frame on top; run_for passes one already filled with the loop
  // variables, the other callers an empty one.
  Result<bool> scoped(const Body& body, std::string& out, Frame frame) {
    frames_.push_back(std::move(frame));
    auto r = run(body, out);
    // Popped before the result is checked, so the stack is balanced after a failure as well.
    frames_.pop_back();
    TOVAN_TRY_VOID(r);
    return true;
  }

  Result<bool> run_for(const Node& n, std::string& out) {
    // The sequence is evaluated once, before any loop frame exists, so the expression sees the
    // outer variables and not the loop targets.
    TOVAN_TRY(auto seq, eval(*n.expr));
    TOVAN_TRY(seq, use(std::move(seq), n.line, describe_expr(*n.expr)));
    std::vector<Json> items;
    // Null, or undefined when not strict, leaves items empty, and the {% else %} body runs.
    if (seq.undefined || seq.json.is_null()) {
    } else if (seq.json.is_array()) {
      items.assign(seq.json.begin(), seq.json.end());
    } else if (seq.json.is_object()) {
      // Iterating an object yields its keys; the "items" filter gives key and value pairs for two
      // targets.
      for (const auto& [key, value] : seq.json.items()) {
        items.emplace_back(key);
      }
    } else if (seq.json.is_string()) {
      const auto& s = seq.json.get_ref<const std::string&>();
      for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        // The UTF-8 lead byte gives the length of the character, so a loop over text yields whole
        // characters: 0xC3 starts a two-byte one. A stray continuation byte counts as one, and
        // substr() shortens a character cut off at the end of the string.
        len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        items.emplace_back(s.substr(i, len));
        i += len;
      }
    } else {
      return error(ErrorKind::invalid_operation, fmt::format("{} is not iterable", type_name(seq)), n.line);
    }
    // The {% else %} body stands in for a loop that has nothing to iterate.
    if (items.empty()) {
      return scoped(n.else_body, out, {});
    }
    const auto length = items.size();
    for (std::size_t i = 0; i < length; ++i) {
      // Each pass gets a new frame, so nothing set in one pass is visible in the next.
      Frame frame;
      if (n.targets.size() == 1) {
        frame.vars[n.targets[0]] = of(items[i]);
      } else {
        // Several targets need an array of exactly that many elements: "for k, v" accepts ["a", 1]
        // but not ["a"] or a plain string.
        if (!items[i].is_array() || items[i].size() != n.targets.size()) {
          return error(ErrorKind::invalid_operation, "cannot unpack the loop item into the loop targets", n.line);
        }
        for (std::size_t k = 0; k < n.targets.size(); ++k) {
          frame.vars[n.targets[k]] = of(items[i][k]);
        }
      }
      // For the first of three items this gives index 1, index0 0, revindex 3 and revindex0 2; for
      // the last, index 3 and revindex 1. previtem and nextitem are null, not undefined, at the
      // ends.
      Json loop = Json::object();
      loop["index"] = i + 1;
      loop["index0"] = i;
      loop["revindex"] = length - i;
      loop["revindex0"] = length - i - 1;
      loop["first"] = i == 0;
      loop["last"] = i + 1 == length;
      loop["length"] = length;
      loop["previtem"] = i > 0 ? items[i - 1] : Json();
      loop["nextitem"] = i + 1 < length ? items[i + 1] : Json();
      // Stored after the targets, so it replaces a target that is itself called "loop". A nested
      // loop hides the outer one's "loop" until it ends.
      frame.vars["loop"] = of(std::move(loop));
      TOVAN_TRY(auto ok, scoped(n.body, out, std::move(frame)));
      (void)ok;
    }
    return true;
  }

  // Names an expression for the "is undefined" message. Names and attribute chains are spelled
  // out, as in "user.name"; anything else is just "value".
  static std::string describe_expr(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::name: return e.text;
      case Expr::Kind::attr: return describe_expr(*e.children[0]) + "." + e.text;
      default: return "value";
    }
  }

  // Searches from the innermost frame outwards and falls back to the context. A variable that was
  // set to undefined is still found, so it hides a context entry of the same name.
  Value lookup(std::string_view name) const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (auto f = it->vars.find(name); f != it->vars.end()) {
        return f->second;
      }
    }
    if (context_.is_object()) {
      if (auto f = context_.find(std::string(name)); f != context_.end()) {
        return of(*f);
      }
    }
    return Value::undefined_value();
  }

  Result<Value> eval(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::literal:
        return of(e.value);
      case Expr::Kind::name:
        return lookup(e.text);
      case Expr::Kind::list: {
        Json list = Json::array();
        for (const auto& c : e.children) {
          TOVAN_TRY(auto v, eval(*c));
          // Only the json is kept, so an undefined element turns into null inside a list; dict
          // values below do the same.
          list.push_back(v.json);
        }
        return of(std::move(list));
      }
      case Expr::Kind::dict: {
        Json dict = Json::object();
        // Children alternate key and value. Keys are converted to text, so {1: "a"} is stored
        // under "1".
        for (std::size_t i = 0; i + 1 < e.children.size(); i += 2) {
          TOVAN_TRY(auto k, eval(*e.children[i]));
          TOVAN_TRY(auto v, eval(*e.children[i + 1]));
          dict[to_text(k)] = v.json;
        }
        return of(std::move(dict));
      }
      case Expr::Kind::attr:
      case Expr::Kind::item: {
        TOVAN_TRY(auto base, eval(*e.children[0]));
        // Reading a member of something undefined is a use of it: strict mode fails here, even if
        // a test or "default" follows. Otherwise the result is undefined again, so a chain such as
        // a.b.c with a missing a renders as nothing.
        if (base.undefined) {
          TOVAN_TRY(base, use(std::move(base), e.line, describe_expr(*e.children[0])));
          return Value::undefined_value();
        }
        // An attribute name is already in the node; an index such as x[i] replaces it with the
        // evaluated expression. member() then treats both alike.
        Value key = of(e.text);
        if (e.kind == Expr::Kind::item) {
          TOVAN_TRY(key, eval(*e.children[1]));
        }
        return member(base, key);
      }
      case Expr::Kind::slice:
        return slice(e);
      case Expr::Kind::filter:
        return apply_filter(e);
      case Expr::Kind::test: {
        TOVAN_TRY(bool result, apply_test(e));
        // Inequality of the two flags applies "is not": a true result with negated set gives
        // false.
        return of(result != e.negated);
      }
      case Expr::Kind::unary: {
        TOVAN_TRY(auto v, eval(*e.children[0]));
        if (e.text == "not") {
          TOVAN_TRY(v, use(std::move(v), e.line, describe_expr(*e.children[0])));
          return of(!truthy(v));
        }
        // An undefined operand has null json, so a sign in front of it is an error even when not
        // strict.
        if (!v.json.is_number()) {
          return error(ErrorKind::invalid_operation, fmt::format("cannot negate {}", type_name(v)), e.line);
        }
        if (e.text == "+") {
          return v;
        }
        // Integers stay integers, so -3 renders as "-3" and not "-3.0".
        return v.json.is_number_integer() ? of(-v.json.get<std::int64_t>()) : of(-v.json.get<double>());
      }
      case Expr::Kind::binary:
        return binary(e);
      // Children are the value, the condition and the alternative. Only the chosen side is
      // evaluated, and without an alternative a false condition yields undefined.
      case Expr::Kind::condition: {
        TOVAN_TRY(auto cond, eval(*e.children[1]));
        if (truthy(cond)) {
          return eval(*e.children[0]);
        }
        if (e.children[2]) {
          return eval(*e.children[2]);
        }
        return Value::undefined_value();
      }
    }
    return Value::undefined_value();
  }

  // Finds a key or index without raising errors: a missing key, an index out of range or a base
  // with no members gives undefined, and the consumer decides whether that matters.
  static Value member(const Value& base, const Value& key) {
    const Json& j = base.json;
    if (j.is_object()) {
      auto it = j.find(to_text(key));
      return it == j.end() ? Value::undefined_value() : of(*it);
    }
    std::optional<std::int64_t> index;
    if (key.json.is_number_integer()) {
      index = key.json.get<std::int64_t>();
    } else if (key.json.is_string()) {
      const auto& s = key.json.get_ref<const std::string&>();
      // A text key made of digits alone also works as an index, so "1" on ["a", "b"] gives "b". On
      // an object it has already been looked up as a key above.
      if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) {
        index = std::stoll(s);
      }
    }
    if (index && (j.is_array() || j.is_string())) {
      const auto size = j.is_array() ? j.size() : j.get_ref<const std::string&>().size();
      if (auto i = index_into(*index, size)) {
        return j.is_array() ? of(j[*i]) : of(j.get_ref<const std::string&>().substr(*i, 1));
      }
    }
    return Value::undefined_value();
  }

  // Takes part of an array or string, start included and stop excluded. An undefined base is an
  // error even when not strict, since its json is null.
  Result<Value> slice(const Expr& e) {
    TOVAN_TRY(auto base, eval(*e.children[0]));
    const bool is_array = base.json.is_array();
    if (!is_array && !base.json.is_string()) {
      return error(ErrorKind::invalid_operation, fmt::format("cannot slice {}", type_name(base)), e.line);
    }
    const auto size = static_cast<std::int64_t>(is_array ? base.json.size() : base.json.get_ref<const std::string&>().size());
    // An omitted bound is a null child and takes the fallback. Negative bounds count from the end
    // and the result is clamped to the size: with size 5, [-3:10] becomes 2 to 5, and [-9:2]
    // becomes 0 to 2.
    auto bound = [&](const detail::ExprPtr& b, std::int64_t fallback) -> Result<std::int64_t> {
      if (!b) {
        return fallback;
      }
      TOVAN_TRY(auto v, eval(*b));
      if (!v.json.is_number_integer()) {
        return error(ErrorKind::invalid_operation, "slice bounds must be integers", e.line);
      }
      auto i = v.json.get<std::int64_t>();
      if (i < 0) {
        i += size;
      }
      return std::clamp<std::int64_t>(i, 0, size);
    };
    TOVAN_TRY(auto start, bound(e.children[1], 0));
    TOVAN_TRY(auto stop, bound(e.children[2], size));
    // A reversed range such as [4:1] becomes empty; without this the string branch would cast a
    // negative length to a huge size_t.
    if (stop < start) {
      stop = start;
    }
    if (is_array) {
      Json out = Json::array();
      for (auto i = start; i < stop; ++i) {
        out.push_back(base.json[static_cast<std::size_t>(i)]);
      }
      return of(std::move(out));
    }
    return of(base.json.get_ref<const std::string&>().substr(static_cast<std::size_t>(start),
                                                             static_cast<std::size_t>(stop - start)));
  }

  Result<std::vector<Value>> args_of(const Expr& e) {
    std::vector<Value> args;
    // Starts at 1 because child 0 is the value the filter or test is applied to.
    for (std::size_t i = 1; i < e.children.size(); ++i) {
      TOVAN_TRY(auto v, eval(*e.children[i]));
      args.push_back(std::move(v));
    }
    return args;
  }

  // Looks up the filter before evaluating anything, so an unknown name is reported ahead of errors
  // in its input or arguments.
  Result<Value> apply_filter(const Expr& e) {
    auto it = filters_.find(e.text);
    if (it == filters_.end()) {
      return error(ErrorKind::unknown_filter, fmt::format("filter {} is unknown", e.text), e.line);
    }
    TOVAN_TRY(auto input, eval(*e.children[0]));
    // These two names are the only filters that receive an undefined input in strict mode. The
    // exemption goes by name, so it also holds for a filter registered in their place.
    if (e.text != "default" && e.text != "d") {
      TOVAN_TRY(input, use(std::move(input), e.line, describe_expr(*e.children[0])));
    }
    TOVAN_TRY(auto args, args_of(e));
    auto r = it->second(input, args);
    if (!r) {
      auto err = r.error();
      // A filter does not know where it is called from, and bad_arg() leaves the place empty. It
      // is filled in here, unless the error already names a template.
      if (err.template_name.empty()) {
        err.template_name = std::string(name_);
        err.line = e.line;
      }
      return std::unexpected(std::move(err));
    }
    return r;
  }

  // The input goes to the test without the strict check, because "defined" and "undefined" have to
  // see an undefined value.
  Result<bool> apply_test(const Expr& e) {
    auto it = tests_.find(e.text);
    if (it == tests_.end()) {
      return error(ErrorKind::unknown_test, fmt::format("test {} is unknown", e.text), e.line);
    }
    TOVAN_TRY(auto input, eval(*e.children[0]));
    TOVAN_TRY(auto args, args_of(e));
    return it->second(input, args);
  }

  Result<Value> binary(const Expr& e) {
    const auto& op = e.text;
    TOVAN_TRY(auto a, eval(*e.children[0]));
    if (op == "and" || op == "or") {
      TOVAN_TRY(a, use(std::move(a), e.line, describe_expr(*e.children[0])));
      // Decides before the right side is evaluated, which is then skipped. The result is the
      // operand itself and not a boolean: "" or "x" gives "x", 0 and y gives 0.
      if (truthy(a) == (op == "or")) {
        return a;
      }
      return eval(*e.children[1]);
    }
    // From here on both operands are evaluated before either gets the strict check.
    TOVAN_TRY(auto b, eval(*e.children[1]));
    TOVAN_TRY(a, use(std::move(a), e.line, describe_expr(*e.children[0])));
    TOVAN_TRY(b, use(std::move(b), e.line, describe_expr(*e.children[1])));
    if (op == "~") {
      return of(to_text(a) + to_text(b));
    }
    // Two undefined values are equal, but undefined never equals a defined value, null included.
    // Comparing json alone would make undefined equal to null.
    if (op == "==") return of(!a.undefined && !b.undefined ? a.json == b.json : a.undefined == b.undefined);
    if (op == "!=") return of(!(!a.undefined && !b.undefined ? a.json == b.json : a.undefined == b.undefined));
    if (op == "in" || op == "not in") {
      bool found = false;
      if (b.json.is_string()) {
        // Against a string this is a substring search with the left side converted to text, so 1
        // in "a1" is true.
        found = b.json.get_ref<const std::string&>().find(to_text(a)) != std::string::npos;
      } else if (b.json.is_array()) {
        found = std::find(b.json.begin(), b.json.end(), a.json) != b.json.end();
      } else if (b.json.is_object()) {
        found = b.json.contains(to_text(a));
      } else if (!b.undefined && !b.json.is_null()) {
        return error(ErrorKind::invalid_operation, fmt::format("cannot test membership in {}", type_name(b)), e.line);
      }
      // found is kept for "in" and inverted for "not in".
      return of(found == (op == "in"));
    }
    if (op == "<" || op == ">" || op == "<=" || op == ">=") {
      const bool numbers = a.json.is_number() && b.json.is_number();
      const bool strings = a.json.is_string() && b.json.is_string();
      if (!numbers && !strings) {
        return error(ErrorKind::invalid_operation,
                     fmt::format("cannot compare {} and {}", type_name(a), type_name(b)), e.line);
      }
      // Reduces both kinds of operand to a sign: -1, 0 or 1 for numbers, the result of compare()
      // for strings. The four operators then only test c against zero.
      const int c = numbers ? (a.json.get<double>() < b.json.get<double>() ? -1 : a.json.get<double>() > b.json.get<double>() ? 1 : 0)
                            : a.json.get_ref<const std::string&>().compare(b.json.get_ref<const std::string&>());
      if (op == "<") return of(c < 0);
      if (op == ">") return of(c > 0);
      if (op == "<=") return of(c <= 0);
      return of(c >= 0);
    }
    // Adds text only when both sides are strings; "a" + 1 falls through to the operand error,
    // while "a" ~ 1 converts and gives "a1".
    if (op == "+" && a.json.is_string() && b.json.is_string()) {
      return of(a.json.get<std::string>() + b.json.get<std::string>());
    }
    if (op == "+" && a.json.is_array() && b.json.is_array()) {
      Json out = a.json;
      out.insert(out.end(), b.json.begin(), b.json.end());
      return of(std::move(out));
    }
    if (!a.json.is_number() || !b.json.is_number()) {
      return error(ErrorKind::invalid_operation,
                   fmt::format("unsupported operand types for {}: {} and {}", op, type_name(a), type_name(b)), e.line);
    }
    const bool ints = a.json.is_number_integer() && b.json.is_number_integer();
    const double x = a.json.get<double>();
    const double y = b.json.get<double>();
    // Must precede the integer branch, where % by zero is undefined behaviour in C++. Comparing
    // the double covers integer and floating-point divisors together.
    if ((op == "/" || op == "//" || op == "%") && y == 0.0) {
      return error(ErrorKind::invalid_operation, "division by zero", e.line);
    }
    // "/" and "**" skip the integer branch: division gives a floating-point result (7 / 2 is 3.5),
    // and a power can be fractional.
    if (ints && op != "/" && op != "**") {
      const auto i = a.json.get<std::int64_t>();
      const auto k = b.json.get<std::int64_t>();
      if (op == "+") return of(i + k);
      if (op == "-") return of(i - k);
      if (op == "*") return of(i * k);
      // Rounds down rather than towards zero: -7 // 2 is the floor of -3.5, which is -4.
      if (op == "//") return of(static_cast<std::int64_t>(std::floor(static_cast<double>(i) / static_cast<double>(k))));
      // C++ % takes the sign of the dividend; adding k and reducing again gives the result the
      // sign of the divisor. For -7 % 3 that is -1, then 2, then 2.
      if (op == "%") return of(((i % k) + k) % k);
    }
    if (op == "+") return of(x + y);
    if (op == "-") return of(x - y);
    if (op == "*") return of(x * y);
    if (op == "/") return of(x / y);
    if (op == "//") return of(std::floor(x / y));
    if (op == "%") return of(std::fmod(x, y));
    if (op == "**") {
      const double p = std::pow(x, y);
      // 2 ** 3 gives the integer 8 and 2 ** -1 gives 0.5. Under 9e15 a double holds each whole
      // number exactly (up to 2^53, about 9.007e15); larger powers stay floating-point.
      if (ints && b.json.get<std::int64_t>() >= 0 && std::abs(p) < 9e15) return of(static_cast<std::int64_t>(p));
      return of(p);
    }
    return error(ErrorKind::invalid_operation, fmt::format("unknown operator {}", op), e.line);
  }

  const Options& options_;
  const std::map<std::string, Filter, std::less<>>& filters_;
  const std::map<std::string, Test, std::less<>>& tests_;
  std::string_view name_;
  const Json& context_;
  // Null when the render has no way to find other templates; run_include then reports the target
  // as not found.
  const Resolver* resolve_ = nullptr;
  std::size_t depth_ = 0;
  std::vector<Frame> frames_;
};

// An error without a place, for filters to return; Renderer::apply_filter adds the template and
// line.
std::unexpected<Error> bad_arg(std::string detail) {
  return std::unexpected(Error{ErrorKind::bad_argument, std::move(detail), {}, 0});
}

// The i-th argument as text; an absent or undefined argument gives the fallback.
std::string arg_text(const std::vector<Value>& args, std::size_t i, std::string fallback) {
  return i < args.size() && !args[i].undefined ? to_text(args[i]) : std::move(fallback);
}

// Fills the tables of a new environment. Names registered later through add_filter and add_test go
// into the same maps and replace a built-in of that name.
void add_builtins(std::map<std::string, Filter, std::less<>>& f, std::map<std::string, Test, std::less<>>& t) {
  // Turns a string function into a filter. The input is converted with to_text first, so numbers
  // and booleans are accepted and undefined, when it gets here, counts as "".
  auto text_filter = [](auto fn) -> Filter {
    return [fn](const Value& v, const std::vector<Value>&) -> Result<Value> { return of(fn(to_text(v))); };
  };
  Filter default_filter = [](const Value& v, const std::vector<Value>& args) -> Result<Value> {
    // A true second argument widens the replacement to false values: ""|default("x") stays "",
    // while ""|default("x", true) gives "x".
    const bool boolean = args.size() > 1 && truthy(args[1]);
    if (v.undefined || (boolean && !truthy(v))) {
      return args.empty() ? of("") : args[0];
    }
    return v;
  };
  f["default"] = default_filter;
  f["d"] = default_filter;
  Filter length = [](const Value& v, const std::vector<Value>&) -> Result<Value> {
    if (v.json.is_string()) {
      std::size_t n = 0;
      for (unsigned char c : v.json.get_ref<const std::string&>()) {
        // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
        // left out, so a two-byte letter adds 1.
        n += (c & 0xC0) != 0x80 ? 1 : 0;
      }
      return of(n);
    }
    if (v.json.is_array() || v.json.is_object()) {
      return of(v.json.size());
    }
    return bad_arg(fmt::format("{} has no length", type_name(v)));
  };
  f["length"] = length;
  f["count"] = length;
  f["upper"] = text_filter([](std::string s) {
    // The cast to unsigned char is required, since toupper() and tolower() have undefined
    // behaviour for negative char values other than EOF.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  });
  f["lower"] = text_filter([](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  });
  f["capitalize"] = text_filter([](std::string s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(s[i])) : std::tolower(static_cast<unsigned char>(s[i])));
    }
    return s;
  });
  f["trim"] = text_filter([](std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n\v\f");
    // Text made of blanks alone has no first character to keep; the substr() below would be handed
    // npos and throw.
    if (b == std::string::npos) return std::string();
    const auto e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
  });
  f["string"] = text_filter([](std::string s) { return s; });
  f["safe"] = [](const Value& v, const std::vector<Value>&) -> Result<Value> { return v; };
  f["join"] = [](const Value& v, const std::vector<Value>& args) -> Result<Value> {
    if (!v.json.is_array()) {
      return bad_arg(fmt::format("cannot join {}", type_name(v)));
    }
    const auto sep = arg_text(args, 0, "");
    std::string out;
    for (std::size_t i = 0; i < v.json.size(); ++i) {
      // Elements are converted to text one by one, so [1, null]|join("-") gives "1-none".
      out += (i > 0 ? sep : "") + to_text(of(v.json[i]));
    }
    return of(out);
  };
  f["first"] = [](const Value& v, const std::vector<Value>&) -> Result<Value> {
    // An empty array gives undefined and not an error, so a following "default" can supply a
    // value; "last" behaves the same way.
    return v.json.is_array() && !v.json.empty() ? of(v.json.front()) : Value::undefined_value();
  };
  f["last"] = [](const Value& v, const std::vector<Value>&) -> Result<Value> {
    return v.json.is_array() && !v.json.empty() ? of(v.json.back()) : Value::undefined_value();
  };
  f["items"] = [](const Value& v, const std::vector<Value>&) -> Result<Value> {
    if (!v.json.is_object()) {
      return bad_arg(fmt::format("cannot list the items of {}", type_name(v)));
    }
    Json out = Json::array();
    for (const auto& [key, value] : v.json.items()) {
      // Two-element arrays, the shape run_for unpacks for "for k, v in x|items".
      out.push_back(Json::array({key, value}));
    }
    return of(std::move(out));
  };
  f["list"] = [](const Value& v, const std::vector<Value>&) -> Result<Value> {
    if (v.json.is_array()) return v;
    Json out = Json::array();
    if (v.json.is_object()) {
      for (const auto& [key, value] : v.json.items()) out.push_back(key);
    }
    return of(std::move(out));
  };
  f["tojson"] = [](const Value& v, const std::vector<Value>&) -> Result<Value> {
    // Unlike plain output, strings come out quoted and escaped and none is written as null.
    // Undefined also gives null, as that is the json it carries.
    return of(v.json.dump(-1, ' ', false, Json::error_handler_t::replace));
  };
  f["replace"] = [](const Value& v, const std::vector<Value>& args) -> Result<Value> {
    if (args.size() < 2) {
      return bad_arg("replace takes the old and the new text");
    }
    auto s = to_text(v);
    const auto from = to_text(args[0]);
    const auto to = to_text(args[1]);
    // An empty search text would match at pos again and again without moving forward, and the loop
    // below would not end.
    if (from.empty()) return of(s);
    std::string out;
    std::size_t pos = 0;
    // Searching goes on after the match, so inserted text is not searched again: replacing "aa" by
    // "b" in "aaa" finds one match at 0 and gives "ba".
    for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      out += s.substr(pos, hit - pos) + to;
    }
    return of(out + s.substr(pos));
  };
  f["indent"] = [](const Value& v, const std::vector<Value>& args) -> Result<Value> {
    const auto width = !args.empty() && args[0].json.is_number_integer() ? args[0].json.get<std::int64_t>() : 4;
    const bool first = args.size() > 1 && truthy(args[1]);
    // A negative width counts as 0; cast directly it would ask for an enormous string.
    const std::string pad(static_cast<std::size_t>(std::max<std::int64_t>(width, 0)), ' ');
    const auto s = to_text(v);
    std::string out = first ? pad : "";
    for (std::size_t i = 0; i < s.size(); ++i) {
      out += s[i];
      // Pads after a newline only when a non-empty line follows: with width 2, "a\n\nb\n" becomes
      // "a\n\n  b\n". The first line is padded only if the second argument is true.
      if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] != '\n') out += pad;
    }
    return of(out);
  };
  f["int"] = [](const Value& v, const std::vector<Value>&) -> Result<Value> {
    // Drops the fraction: 3.9 gives 3 and -3.9 gives -3.
    if (v.json.is_number()) return of(static_cast<std::int64_t>(v.json.get<double>()));
    try {
      // stoll() reads a leading number and ignores the rest, so "12px" gives 12. Text that does
      // not start with a number, or one out of range, throws and becomes 0.
      return of(static_cast<std::int64_t>(std::stoll(to_text(v))));
    } catch (...) {
      return of(0);
    }
  };

  auto type_test = [](auto pred) -> Test {
    // Undefined fails each test built here. Without the flag check "x is none" would hold for a
    // missing x, since its json is null.
    return [pred](const Value& v, const std::vector<Value>&) -> Result<bool> { return !v.undefined && pred(v.json); };
  };
  t["defined"] = [](const Value& v, const std::vector<Value>&) -> Result<bool> { return !v.undefined; };
  t["undefined"] = [](const Value& v, const std::vector<Value>&) -> Result<bool> { return v.undefined; };
  t["none"] = type_test([](const Json& j) { return j.is_null(); });
  t["string"] = type_test([](const Json& j) { return j.is_string(); });
  t["number"] = type_test([](const Json& j) { return j.is_number(); });
  t["integer"] = type_test([](const Json& j) { return j.is_number_integer(); });
  t["mapping"] = type_test([](const Json& j) { return j.is_object(); });
  t["sequence"] = type_test([](const Json& j) { return j.is_array() || j.is_string(); });
  t["boolean"] = type_test([](const Json& j) { return j.is_boolean(); });
  t["true"] = type_test([](const Json& j) { return j.is_boolean() && j.get<bool>(); });
  t["false"] = type_test([](const Json& j) { return j.is_boolean() && !j.get<bool>(); });
  t["even"] = type_test([](const Json& j) { return j.is_number_integer() && j.get<std::int64_t>() % 2 == 0; });
  // Compares with 0 and not 1, because -3 % 2 is -1 in C++.
  t["odd"] = type_test([](const Json& j) { return j.is_number_integer() && j.get<std::int64_t>() % 2 != 0; });
}

}  // namespace

// The state behind Environment. sources and templates are written together, so both hold the same
// names. Parsed bodies live in a std::map, whose nodes do not move on insertion; the Body pointers
// a running render holds therefore survive the loading of further templates.
struct Environment::Impl {
  Options options;
  std::map<std::string, Filter, std::less<>> filters;
  std::map<std::string, Test, std::less<>> tests;
  std::map<std::string, Body, std::less<>> templates;
  std::map<std::string, std::string, std::less<>> sources;
  Loader loader;

  // A held template, or one the loader finds (kept from then on).
  Result<const Body*> find(const std::string& name) {
    if (auto it = templates.find(name); it != templates.end()) {
      return &it->second;
    }
    if (!loader) {
      return std::unexpected(Error{ErrorKind::template_not_found, fmt::format("template {} does not exist", name), {}, 0});
    }
    TOVAN_TRY(auto source, loader(name));
    if (!source) {
      return std::unexpected(Error{ErrorKind::template_not_found, fmt::format("template {} does not exist", name), {}, 0});
    }
    // Both maps are written only once splitting and parsing have succeeded. A failed load leaves
    // no trace, and the next include of that name asks the loader again.
    TOVAN_TRY(auto chunks, detail::split_source(name, *source, options));
    TOVAN_TRY(auto body, detail::parse(name, chunks));
    sources[name] = std::move(*source);
    return &(templates[name] = std::move(body));
  }
};

Environment::Environment(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  add_builtins(impl_->filters, impl_->tests);
}
// The destructor and the moves are defaulted here, where Impl is complete; unique_ptr needs that
// to delete it. A moved-from Environment has a null impl_ and may only be destroyed or assigned
// to.
Environment::~Environment() = default;
Environment::Environment(Environment&&) noexcept = default;
Environment& Environment::operator=(Environment&&) noexcept = default;

const Options& Environment::options() const { return impl_->options; }

void Environment::add_filter(std::string name, Filter filter) { impl_->filters[std::move(name)] = std::move(filter); }
void Environment::add_test(std::string name, Test test) { impl_->tests[std::move(name)] = std::move(test); }

Result<void> Environment::add_template(std::string name, std::string source) {
  // Parses before storing, so a syntax error leaves an earlier template of the same name in place.
  TOVAN_TRY(auto chunks, detail::split_source(name, source, impl_->options));
  TOVAN_TRY(auto body, detail::parse(name, chunks));
  impl_->sources[name] = std::move(source);
  // name is moved from here, so this has to stay the last use of it.
  impl_->templates[std::move(name)] = std::move(body);
  return {};
}

void Environment::set_loader(Loader loader) { impl_->loader = std::move(loader); }

// The names come out sorted, in the order of the map.
std::vector<std::string> Environment::template_names() const {
  std::vector<std::string> out;
  for (const auto& [name, body] : impl_->templates) {
    out.push_back(name);
  }
  return out;
}

std::optional<std::string> Environment::template_source(std::string_view name) const {
  auto it = impl_->sources.find(name);
  if (it == impl_->sources.end()) {
    return std::nullopt;
  }
  return it->second;
}

Result<std::set<std::string>> Environment::undeclared_variables(std::string_view name) const {
  // Looks only among the held templates and does not ask the loader.
  auto it = impl_->templates.find(name);
  if (it == impl_->templates.end()) {
    return std::unexpected(Error{ErrorKind::template_not_found, fmt::format("template {} does not exist", name), {}, 0});
  }
  std::set<std::string> out;
  detail::collect_undeclared(it->second, out);
  return out;
}

Result<std::string> Environment::render(std::string_view name, const Json& context) const {
  // The template to render must already be held; the loader answers only the includes met on the
  // way.
  auto it = impl_->templates.find(name);
  if (it == impl_->templates.end()) {
    return std::unexpected(Error{ErrorKind::template_not_found, fmt::format("template {} does not exist", name), {}, 0});
  }
  // Works from a const method because constness does not reach through impl_, so find() can still
  // add loaded templates. The resolver must outlive r, which keeps a pointer to it.
  const Resolver resolve = [this](const std::string& target) { return impl_->find(target); };
  Renderer r(impl_->options, impl_->filters, impl_->tests, name, context, &resolve);
  std::string out;
  TOVAN_TRY_VOID(r.run(it->second, out));
  return out;
}

Result<std::string> Environment::render_string(std::string_view name, std::string source, const Json& context) const {
  TOVAN_TRY(auto chunks, detail::split_source(name, source, impl_->options));
  TOVAN_TRY(auto body, detail::parse(name, chunks));
  // No resolver is passed, so an {% include %} in this source ends in template_not_found. The
  // parsed body is local and is not added to the held templates.
  Renderer r(impl_->options, impl_->filters, impl_->tests, name, context);
  std::string out;
  TOVAN_TRY_VOID(r.run(body, out));
  return out;
}

}  // namespace tovan::templating
