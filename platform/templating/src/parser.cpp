// Expressions and statements: a tokenizer for the inside of tags and a recursive
// descent parser with Jinja's precedence (conditional, or, and, not, comparisons and
// tests, ~, + -, * / // %, unary, **, then member access and filters).

#include <fmt/format.h>

#include <cctype>
#include <algorithm>
#include <charconv>

#include "syntax.hpp"

#include "tovan/base/try.hpp"

namespace tovan::templating::detail {

namespace {

// Turns the chunk list into statement nodes that hold expression trees. For each tag, the
// statement parser builds a fresh expression parser, which splits the tag's contents into tokens
// closed by an end marker and then descends from the loosest-binding operators to the tightest,
// sharing one token position. Blocks recurse over a shared chunk index: a nested body stops at its
// closing keyword and keeps that tag's half-read expression parser, so the caller must finish with
// it before parsing another body. Syntax errors travel up as result values, and the first one ends
// the parse.
struct Token {
  enum class Kind { name, string, integer, number, op, end };
  Kind kind = Kind::end;
  std::string text;
  Json value;
};

// One object serves one tag. tokenize appends to tokens_ and must succeed before parsing starts,
// because peek counts on the end marker being the last token. The template name is held as a view,
// so its characters must outlive the parser.
class ExprParser {
public:
  ExprParser(std::string_view name, std::size_t line) : name_(name), line_(line) {}

  Result<void> tokenize(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t j = i;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) {
          ++j;
        }
        tokens_.push_back({Token::Kind::name, std::string(s.substr(i, j - i)), {}});
        i = j;
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(c))) {
        std::size_t j = i;
        bool real = false;
        while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '_')) {
          ++j;
        }
        // A dot is a decimal point only with a digit after it: `1.5` is one real, while in `1.x`
        // the integer ends before the dot.
        if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
          real = true;
          ++j;
          while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            ++j;
          }
        }
        std::string digits;
        for (char d : s.substr(i, j - i)) {
          if (d != '_') {
            digits += d;
          }
        }
        if (real) {
          tokens_.push_back({Token::Kind::number, digits, Json(std::stod(digits))});
        } else {
          std::int64_t v = 0;
          auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
          // A literal that does not fit in 64 signed bits is refused instead of wrapping:
          // 9223372036854775807 is accepted, one more is an error.
          if (ec != std::errc()) {
            return syntax("integer literal out of range");
          }
          tokens_.push_back({Token::Kind::integer, digits, Json(v)});
        }
        i = j;
        continue;
      }
      if (c == '"' || c == '\'') {
        std::string out;
        std::size_t j = i + 1;
        for (; j < s.size() && s[j] != c; ++j) {
          // The backslash takes the next character with it, so an escaped quote does not end the
          // loop. Apart from n, t and r, the escaped character is kept as it is and the backslash
          // dropped.
          if (s[j] == '\\' && j + 1 < s.size()) {
            ++j;
            switch (s[j]) {
              case 'n': out += '\n'; break;
              case 't': out += '\t'; break;
              case 'r': out += '\r'; break;
              default: out += s[j]; break;
            }
          } else {
            out += s[j];
          }
        }
        if (j >= s.size()) {
          return syntax("unterminated string");
        }
        tokens_.push_back({Token::Kind::string, out, Json(out)});
        i = j + 1;
        continue;
      }
      static constexpr std::string_view two[] = {"==", "!=", "<=", ">=", "//", "**"};
      std::string op(1, c);
      // Two-character operators win over their first character, so `//` is one token and not two
      // `/`. A lone `!` is neither in this table nor among the single characters below, and so is
      // an error.
      for (auto t : two) {
        if (s.substr(i, 2) == t) {
          op = std::string(t);
        }
      }
      if (op.size() == 1 && std::string_view("()[]{}.,:|~+-*/%<>=").find(c) == std::string_view::npos) {
        return syntax(fmt::format("unexpected character '{}'", c));
      }
      tokens_.push_back({Token::Kind::op, op, {}});
      i += op.size();
    }
    tokens_.push_back({Token::Kind::end, "", {}});
    return {};
  }

  // A whole expression that must use up the tokens.
  Result<ExprPtr> full_expression() {
    auto e = expression();
    if (!e) {
      return e;
    }
    if (peek().kind != Token::Kind::end) {
      return syntax(fmt::format("unexpected `{}`", peek().text));
    }
    return e;
  }

  // Looking past the end yields the end marker again, so callers can look ahead without a bounds
  // check.
  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  bool at_name(std::string_view word, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::name && peek(ahead).text == word;
  }
  bool at_op(std::string_view op) const { return peek().kind == Token::Kind::op && peek().text == op; }
  bool accept_name(std::string_view word) {
    if (at_name(word)) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool accept_op(std::string_view op) {
    if (at_op(op)) {
      ++pos_;
      return true;
    }
    return false;
  }
  Result<std::string> expect_name() {
    if (peek().kind != Token::Kind::name) {
      return syntax(fmt::format("expected a name, found `{}`", peek().text));
    }
    return tokens_[pos_++].text;
  }
  Result<void> expect_op(std::string_view op) {
    if (!accept_op(op)) {
      return syntax(fmt::format("expected `{}`, found `{}`", op, peek().kind == Token::Kind::end ? "end of tag" : peek().text));
    }
    return {};
  }
  bool done() const { return peek().kind == Token::Kind::end; }

  // Returns the bare error so that it converts to whichever Result type the calling method has.
  // The line is the one the tag opens on, even when the tag spans several lines.
  std::unexpected<Error> syntax(std::string detail) const {
    return std::unexpected(Error{ErrorKind::syntax_error, std::move(detail), std::string(name_), line_});
  }

  // The condition is read one level down, at `or`, so it stops before `else`. The else part
  // recurses, which groups `a if b else c if d else e` as `a if b else (c if d else e)`. The node
  // has three children in any case; the last is null when `else` is omitted.
  Result<ExprPtr> expression() {
    auto value = or_expr();
    if (!value || !at_name("if")) {
      return value;
    }
    ++pos_;
    auto cond = or_expr();
    if (!cond) {
      return cond;
    }
    ExprPtr otherwise;
    if (accept_name("else")) {
      auto e = expression();
      if (!e) {
        return e;
      }
      otherwise = std::move(*e);
    }
    auto node = make(Expr::Kind::condition);
    node->children.push_back(std::move(*value));
    node->children.push_back(std::move(*cond));
    node->children.push_back(std::move(otherwise));
    return node;
  }

private:
  ExprPtr make(Expr::Kind kind, std::string text = {}) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->text = std::move(text);
    e->line = line_;
    return e;
  }
  ExprPtr binary(std::string op, ExprPtr a, ExprPtr b) {
    auto e = make(Expr::Kind::binary, std::move(op));
    e->children.push_back(std::move(a));
    e->children.push_back(std::move(b));
    return e;
  }

  // Parses an operand with `next`, then folds each following operator from `ops` into the left
  // side: `1 - 2 - 3` becomes `(1 - 2) - 3`. `names` tells whether the operators are keywords,
  // which the tokenizer stores as name tokens, or symbols.
  template <class Next>
  Result<ExprPtr> left_assoc(Next next, std::initializer_list<std::string_view> ops, bool names) {
    auto left = (this->*next)();
    if (!left) {
      return left;
    }
    for (;;) {
      std::string op;
      for (auto o : ops) {
        if (names ? at_name(o) : at_op(o)) {
          op = std::string(o);
        }
      }
      if (op.empty()) {
        return left;
      }
      ++pos_;
      auto right = (this->*next)();
      if (!right) {
        return right;
      }
      left = binary(op, std::move(*left), std::move(*right));
    }
  }

  Result<ExprPtr> or_expr() { return left_assoc(&ExprParser::and_expr, {"or"}, true); }
  Result<ExprPtr> and_expr() { return left_assoc(&ExprParser::not_expr, {"and"}, true); }
  // Sits between `and` and the comparisons, so `not a == b` negates the whole comparison while
  // `not a and b` negates only `a`.
  Result<ExprPtr> not_expr() {
    if (accept_name("not")) {
      auto inner = not_expr();
      if (!inner) {
        return inner;
      }
      auto e = make(Expr::Kind::unary, "not");
      e->children.push_back(std::move(*inner));
      return e;
    }
    return compare();
  }
  Result<ExprPtr> compare() {
    auto left = concat();
    if (!left) {
      return left;
    }
    for (;;) {
      std::string op;
      for (auto o : {"==", "!=", "<", ">", "<=", ">="}) {
        if (at_op(o)) {
          op = o;
        }
      }
      // `not in` is two name tokens, so it needs a look at the second before the first is taken.
      // This step consumes `not`, and the shared one below consumes `in`.
      if (op.empty() && at_name("in")) {
        op = "in";
      } else if (op.empty() && at_name("not") && at_name("in", 1)) {
        op = "not in";
        ++pos_;
      }
      if (op.empty()) {
        return left;
      }
      ++pos_;
      auto right = concat();
      if (!right) {
        return right;
      }
      left = binary(op, std::move(*left), std::move(*right));
    }
  }
  Result<ExprPtr> concat() { return left_assoc(&ExprParser::additive, {"~"}, false); }
  Result<ExprPtr> additive() { return left_assoc(&ExprParser::multiplicative, {"+", "-"}, false); }
  Result<ExprPtr> multiplicative() { return left_assoc(&ExprParser::unary, {"*", "/", "//", "%"}, false); }
  // A sign binds looser than `**` and filters: `-2 ** 2` is `-(2 ** 2)`, and `-x|abs` negates the
  // filtered value. The exponent comes back through this method, so it may have its own sign, as
  // in `2 ** -1`, and `2 ** 3 ** 2` groups as `2 ** (3 ** 2)`.
  Result<ExprPtr> unary() {
    for (auto op : {"-", "+"}) {
      if (accept_op(op)) {
        auto inner = unary();
        if (!inner) {
          return inner;
        }
        auto e = make(Expr::Kind::unary, op);
        e->children.push_back(std::move(*inner));
        return e;
      }
    }
    auto base = filtered();
    if (!base || !accept_op("**")) {
      return base;
    }
    auto exponent = unary();
    if (!exponent) {
      return exponent;
    }
    return binary("**", std::move(*base), std::move(*exponent));
  }

  // A missing list and an empty one both give no arguments, so `x|f` and `x|f()` build the same
  // node.
  Result<std::vector<ExprPtr>> call_args() {
    std::vector<ExprPtr> args;
    if (!accept_op("(")) {
      return args;
    }
    while (!accept_op(")")) {
      if (!args.empty()) {
        TOVAN_TRY_VOID(expect_op(","));
      }
      // Keyword arguments are taken by position.
      if (peek().kind == Token::Kind::name && peek(1).kind == Token::Kind::op && peek(1).text == "=") {
        pos_ += 2;
      }
      TOVAN_TRY(auto a, expression());
      args.push_back(std::move(a));
    }
    return args;
  }

  // Postfix access, then filters, then tests.
  Result<ExprPtr> filtered() {
    auto value = postfix();
    if (!value) {
      return value;
    }
    ExprPtr e = std::move(*value);
    // Each filter wraps the value built so far as its first child, so in `a|f|g` the outer node is
    // `g` and its input is the node for `f`.
    while (accept_op("|")) {
      TOVAN_TRY(auto name, expect_name());
      auto node = make(Expr::Kind::filter, name);
      node->children.push_back(std::move(e));
      TOVAN_TRY(auto args, call_args());
      for (auto& a : args) {
        node->children.push_back(std::move(a));
      }
      e = std::move(node);
    }
    if (accept_name("is")) {
      const bool negated = accept_name("not");
      TOVAN_TRY(auto name, expect_name());
      auto node = make(Expr::Kind::test, name);
      node->negated = negated;
      node->children.push_back(std::move(e));
      if (at_op("(")) {
        TOVAN_TRY(auto args, call_args());
        for (auto& a : args) {
          node->children.push_back(std::move(a));
        }
      } else if (!done() && (peek().kind == Token::Kind::integer || peek().kind == Token::Kind::string)) {
        // An argument without parentheses has to start with an integer or string literal, as in `x
        // is divisibleby 3`. A name is left alone, so in `x is defined and y` the `and` is still
        // there for and_expr.
        auto arg = primary();
        if (!arg) {
          return arg;
        }
        node->children.push_back(std::move(*arg));
      }
      e = std::move(node);
    }
    return e;
  }

  Result<ExprPtr> postfix() {
    auto base = primary();
    if (!base) {
      return base;
    }
    ExprPtr e = std::move(*base);
    for (;;) {
      if (accept_op(".")) {
        std::string member;
        // `a.0` arrives as a name, a dot and an integer, and the digits become the member's text.
        if (peek().kind == Token::Kind::integer) {
          member = tokens_[pos_++].text;
        } else {
          TOVAN_TRY(auto n, expect_name());
          member = n;
        }
        auto node = make(Expr::Kind::attr, member);
        node->children.push_back(std::move(e));
        e = std::move(node);
      } else if (accept_op("[")) {
        // Either slice bound may stay null: `x[:2]` gives the children x, null and 2, and `x[1:]`
        // gives x, 1 and null. An empty `x[]` fails, because the index expression meets the `]`.
        ExprPtr first;
        if (!at_op(":")) {
          auto index = expression();
          if (!index) {
            return index;
          }
          first = std::move(*index);
        }
        if (accept_op(":")) {
          ExprPtr last;
          if (!at_op("]")) {
            auto stop = expression();
            if (!stop) {
              return stop;
            }
            last = std::move(*stop);
          }
          auto node = make(Expr::Kind::slice);
          node->children.push_back(std::move(e));
          node->children.push_back(std::move(first));
          node->children.push_back(std::move(last));
          e = std::move(node);
        } else {
          auto node = make(Expr::Kind::item);
          node->children.push_back(std::move(e));
          node->children.push_back(std::move(first));
          e = std::move(node);
        }
        TOVAN_TRY_VOID(expect_op("]"));
      } else {
        return e;
      }
    }
  }

  Result<ExprPtr> primary() {
    const Token t = peek();
    switch (t.kind) {
      case Token::Kind::string:
      case Token::Kind::integer:
      case Token::Kind::number: {
        ++pos_;
        auto e = make(Expr::Kind::literal);
        e->value = t.value;
        // Adjacent string literals join, as in Python.
        while (t.kind == Token::Kind::string && peek().kind == Token::Kind::string) {
          e->value = e->value.get<std::string>() + tokens_[pos_++].text;
        }
        return e;
      }
      case Token::Kind::name: {
        ++pos_;
        if (t.text == "true" || t.text == "True" || t.text == "false" || t.text == "False") {
          auto e = make(Expr::Kind::literal);
          e->value = t.text == "true" || t.text == "True";
          return e;
        }
        if (t.text == "none" || t.text == "None") {
          return make(Expr::Kind::literal);
        }
        return make(Expr::Kind::name, t.text);
      }
      case Token::Kind::op:
        if (accept_op("(")) {
          auto inner = expression();
          if (!inner) {
            return inner;
          }
          TOVAN_TRY_VOID(expect_op(")"));
          return inner;
        }
        if (accept_op("[")) {
          auto list = make(Expr::Kind::list);
          while (!accept_op("]")) {
            if (!list->children.empty()) {
              TOVAN_TRY_VOID(expect_op(","));
              // This second look for `]` allows a trailing comma, so `[1, 2,]` has two elements.
              if (accept_op("]")) {
                break;
              }
            }
            auto item = expression();
            if (!item) {
              return item;
            }
            list->children.push_back(std::move(*item));
          }
          return list;
        }
        if (accept_op("{")) {
          auto dict = make(Expr::Kind::dict);
          while (!accept_op("}")) {
            if (!dict->children.empty()) {
              TOVAN_TRY_VOID(expect_op(","));
            }
            auto key = expression();
            if (!key) {
              return key;
            }
            TOVAN_TRY_VOID(expect_op(":"));
            auto value = expression();
            if (!value) {
              return value;
            }
            // Both halves are added only once the value has parsed, which keeps keys at even
            // positions and values at odd ones.
            dict->children.push_back(std::move(*key));
            dict->children.push_back(std::move(*value));
          }
          return dict;
        }
        return syntax(fmt::format("unexpected `{}`", t.text));
      case Token::Kind::end:
        break;
    }
    return syntax("unexpected end of expression");
  }

  std::string_view name_;
  std::size_t line_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

// Walks the chunks once, without stepping back. body and statement call each other for nested
// blocks and share index_, so an inner `endif` is consumed by the inner body and the outer one
// never sees it. The chunk list is held by reference and must outlive the parser.
class StatementParser {
public:
  StatementParser(std::string_view name, const std::vector<Chunk>& chunks) : name_(name), chunks_(chunks) {}

  // Parses until one of `ends` (a statement keyword) or the end of the source.
  Result<Body> body(std::initializer_list<std::string_view> ends, std::string* ended_with) {
    Body out;
    while (index_ < chunks_.size()) {
      const Chunk& c = chunks_[index_];
      if (c.kind == Chunk::Kind::text) {
        Node n;
        n.kind = Node::Kind::text;
        n.text = c.body;
        n.line = c.line;
        out.push_back(std::move(n));
        ++index_;
        continue;
      }
      ExprParser p(name_, c.line);
      TOVAN_TRY_VOID(p.tokenize(c.body));
      if (c.kind == Chunk::Kind::expression) {
        TOVAN_TRY(auto e, p.full_expression());
        Node n;
        n.kind = Node::Kind::output;
        n.expr = std::move(e);
        n.line = c.line;
        out.push_back(std::move(n));
        ++index_;
        continue;
      }
      TOVAN_TRY(auto keyword, p.expect_name());
      // End keywords are tested first, and anything else has to open a statement. With no `ends`,
      // a stray `endif` therefore goes on to statement and is reported as unknown.
      for (auto end : ends) {
        if (keyword == end) {
          if (ended_with != nullptr) {
            *ended_with = keyword;
          }
          // The parser is handed over standing just after the keyword, since an `elif` still has
          // its condition to read. The next body to reach an end keyword overwrites it.
          pending_ = std::move(p);
          ++index_;
          return out;
        }
      }
      // The step has to come before the call: a block statement parses its own body from index_
      // and would otherwise read its opening tag again.
      ++index_;
      TOVAN_TRY(auto node, statement(keyword, p, c.line));
      out.push_back(std::move(node));
    }
    // Running out of chunks is a normal finish only when `ends` is empty, as at the top level.
    // Inside a block it means the closing tag never came.
    if (ends.size() > 0) {
      return std::unexpected(Error{ErrorKind::syntax_error,
                                   fmt::format("unexpected end of template, expected `{}`", *ends.begin()),
                                   std::string(name_), last_line()});
    }
    return out;
  }

private:
  // The line the source ends on.
  std::size_t last_line() const {
    if (chunks_.empty()) {
      return 1;
    }
    const auto& c = chunks_.back();
    return c.line + static_cast<std::size_t>(std::count(c.body.begin(), c.body.end(), '\n'));
  }

  Result<Node> statement(const std::string& keyword, ExprParser& p, std::size_t line) {
    Node n;
    n.line = line;
    if (keyword == "if") {
      n.kind = Node::Kind::if_chain;
      TOVAN_TRY(auto cond, p.full_expression());
      ExprPtr current = std::move(cond);
      // Each round pairs a body with the condition read before it. The condition of an `elif` must
      // be taken from pending_ before the next body call replaces it.
      for (;;) {
        std::string ended;
        TOVAN_TRY(auto b, body({"elif", "else", "endif"}, &ended));
        n.branches.emplace_back(std::move(current), std::move(b));
        if (ended == "elif") {
          TOVAN_TRY(auto next, pending_->full_expression());
          current = std::move(next);
          continue;
        }
        TOVAN_TRY_VOID(else_and_end(ended, "endif", n));
        return n;
      }
    }
    if (keyword == "for") {
      n.kind = Node::Kind::for_loop;
      do {
        TOVAN_TRY(auto target, p.expect_name());
        n.targets.push_back(target);
      } while (p.accept_op(","));
      if (!p.accept_name("in")) {
        return p.syntax("expected `in` in for loop");
      }
      TOVAN_TRY(auto iter, p.full_expression());
      n.expr = std::move(iter);
      std::string ended;
      TOVAN_TRY(auto b, body({"else", "endfor"}, &ended));
      n.body = std::move(b);
      TOVAN_TRY_VOID(else_and_end(ended, "endfor", n));
      return n;
    }
    if (keyword == "set") {
      n.kind = Node::Kind::set;
      TOVAN_TRY(auto target, p.expect_name());
      n.text = target;
      TOVAN_TRY_VOID(p.expect_op("="));
      TOVAN_TRY(auto value, p.full_expression());
      n.expr = std::move(value);
      return n;
    }
    if (keyword == "include") {
      n.kind = Node::Kind::include;
      TOVAN_TRY(auto name, p.full_expression());
      n.expr = std::move(name);
      return n;
    }
    return p.syntax(fmt::format("unknown statement `{}`", keyword));
  }

  // A block whose body `ended` at "else": that branch up to `closer`; then the closing
  // tag, which must hold nothing more.
  Result<void> else_and_end(const std::string& ended, std::string_view closer, Node& n) {
    if (ended == "else") {
      // The `else` tag is checked first, because parsing its body replaces pending_ with the
      // closing tag, which the final check then covers. As `closer` is the only end keyword passed
      // on, a second `else` or a late `elif` is an unknown statement.
      TOVAN_TRY_VOID(end_of_tag());
      TOVAN_TRY(auto e, body({closer}, nullptr));
      n.else_body = std::move(e);
    }
    return end_of_tag();
  }

  // The closing keyword's tag must hold nothing more.
  Result<void> end_of_tag() {
    if (pending_ && !pending_->done()) {
      return pending_->syntax(fmt::format("unexpected `{}`", pending_->peek().text));
    }
    return {};
  }

  std::string_view name_;
  const std::vector<Chunk>& chunks_;
  std::size_t index_ = 0;
  std::optional<ExprParser> pending_;
};

}  // namespace

Result<Body> parse(std::string_view name, const std::vector<Chunk>& chunks) {
  // With no end keywords, the outermost body runs until the chunks are used up.
  StatementParser p(name, chunks);
  return p.body({}, nullptr);
}

}  // namespace tovan::templating::detail
