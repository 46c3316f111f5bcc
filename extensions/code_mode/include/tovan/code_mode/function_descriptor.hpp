#pragma once
// What a caller registers for one function of a code-mode runtime instance.

#include <tovan/json/document.hpp>

#include <optional>
#include <string>

namespace tovan::code_mode {

struct FunctionDescriptor {
  std::string name;
  // The tool source the function belongs to; functions with equal values share one
  // namespace, an absent value included.
  std::optional<std::string> ns;
  std::optional<std::string> description;
  std::optional<Json> input_schema;
  std::optional<Json> output_schema;

  // "namespace__name", or the name alone without a namespace.
  [[nodiscard]] std::string identifier() const;
};

}  // namespace tovan::code_mode
