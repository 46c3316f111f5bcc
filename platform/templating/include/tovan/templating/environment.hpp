#pragma once
// A Jinja-style template engine: {{ expressions }} with dotted and indexed access and
// filters, {% if %}/{% elif %}/{% else %}, {% for %} with the loop variable, {% set %},
// `is defined` and other tests, {# comments #}, "-" trimming markers and the
// trim_blocks / lstrip_blocks options, {% raw %} sections and {% include %} of held or
// loaded templates. Values are ordered JSON. Undefined variables
// render as nothing unless the environment is strict.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/base/json.hpp"

namespace tovan::templating {

using ::tovan::Json;

enum class ErrorKind {
  syntax_error,
  undefined_error,
  invalid_operation,
  template_not_found,
  unknown_filter,
  unknown_test,
  bad_argument,
};

// "syntax error", "undefined value", "invalid operation", "template not found", ...
[[nodiscard]] std::string_view describe(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::invalid_operation;
  std::string detail;
  std::string template_name;  // empty when the error has no place
  std::size_t line = 0;       // 1-based; 0 when unknown

  // "<kind>: <detail>", with " (in <name>:<line>)" when the place is known.
  [[nodiscard]] std::string text() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline tovan::Error to_error(const Error& e) { return tovan::Error(e.text()); }

// A value inside the engine: JSON, or undefined (a missing variable or member).
struct Value {
  Json json;
  bool undefined = false;

  static Value undefined_value() { return Value{Json(), true}; }
};

// A filter gets the value it is applied to and its arguments.
using Filter = std::function<Result<Value>(const Value& input, const std::vector<Value>& args)>;
using Test = std::function<Result<bool>(const Value& input, const std::vector<Value>& args)>;

struct Options {
  bool trim_blocks = false;            // drop the first newline after a statement tag
  bool lstrip_blocks = false;          // drop blanks before a statement tag alone on its line
  bool keep_trailing_newline = false;  // by default one trailing newline of the source goes
  bool strict_undefined = false;       // using an undefined value is an error
};

class Template;

class Environment {
public:
  explicit Environment(Options options = {});
  ~Environment();
  Environment(Environment&&) noexcept;
  Environment& operator=(Environment&&) noexcept;

  void add_filter(std::string name, Filter filter);
  void add_test(std::string name, Test test);
  // Parses the source; a syntax error names the template and the line.
  Result<void> add_template(std::string name, std::string source);
  // Answers an {% include %} of a template the environment does not hold: its source,
  // nothing when there is no such template, or an error. A loaded template is kept.
  using Loader = std::function<Result<std::optional<std::string>>(std::string_view name)>;
  void set_loader(Loader loader);
  // The templates held (added or loaded so far) and their sources.
  [[nodiscard]] std::vector<std::string> template_names() const;
  [[nodiscard]] std::optional<std::string> template_source(std::string_view name) const;
  // The variables the template reads without setting them itself; a read through
  // attributes gives the dotted path ("user.name").
  [[nodiscard]] Result<std::set<std::string>> undeclared_variables(std::string_view name) const;
  // Rendering may load included templates through the loader, so an environment with a
  // loader is not to be rendered from two threads at once.
  Result<std::string> render(std::string_view name, const Json& context) const;
  // Parses and renders a source once, under the given name.
  Result<std::string> render_string(std::string_view name, std::string source, const Json& context) const;

  [[nodiscard]] const Options& options() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovan::templating
