// Which variables a template reads from its context: names not set by {% set %} or bound
// by a loop before the read. Attribute reads on such a name are reported as dotted paths.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "syntax.hpp"

namespace tovan::templating::detail {

namespace {

class Walker {
public:
  explicit Walker(std::set<std::string>& out) : out_(out) { scopes_.emplace_back(); }

  void body(const Body& b) {
    for (const Node& n : b) node(n);
  }

private:
  bool declared(const std::string& name) const {
    for (const auto& s : scopes_) {
      if (s.count(name) != 0) return true;
    }
    return false;
  }

  // "a.b.c" for a chain of attribute reads on a name, else nothing.
  static std::optional<std::string> dotted(const Expr& e) {
    if (e.kind == Expr::Kind::name) return e.text;
    if (e.kind == Expr::Kind::attr && !e.children.empty() && e.children[0]) {
      auto base = dotted(*e.children[0]);
      if (base) return *base + "." + e.text;
    }
    return std::nullopt;
  }

  static const Expr& root(const Expr& e) {
    const Expr* p = &e;
    while (p->kind == Expr::Kind::attr && !p->children.empty() && p->children[0]) p = p->children[0].get();
    return *p;
  }

  void expr(const Expr& e) {
    if (auto path = dotted(e)) {
      if (!declared(root(e).text)) out_.insert(*path);
      return;
    }
    for (const auto& c : e.children) {
      if (c) expr(*c);
    }
  }

  void node(const Node& n) {
    switch (n.kind) {
      case Node::Kind::text: return;
      case Node::Kind::output:
      case Node::Kind::include:
        if (n.expr) expr(*n.expr);
        return;
      case Node::Kind::set:
        if (n.expr) expr(*n.expr);
        scopes_.back().insert(n.text);
        return;
      case Node::Kind::if_chain:
        for (const auto& [cond, b] : n.branches) {
          if (cond) expr(*cond);
          scoped(b, {});
        }
        scoped(n.else_body, {});
        return;
      case Node::Kind::for_loop: {
        if (n.expr) expr(*n.expr);
        std::set<std::string> bound(n.targets.begin(), n.targets.end());
        bound.insert("loop");
        scoped(n.body, std::move(bound));
        scoped(n.else_body, {});
        return;
      }
    }
  }

  void scoped(const Body& b, std::set<std::string> bound) {
    scopes_.push_back(std::move(bound));
    body(b);
    scopes_.pop_back();
  }

  std::set<std::string>& out_;
  std::vector<std::set<std::string>> scopes_;
};

}  // namespace

void collect_undeclared(const Body& body, std::set<std::string>& out) { Walker(out).body(body); }

}  // namespace tovan::templating::detail
