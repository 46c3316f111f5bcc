#pragma once
// The built-in prompt templates by file name.

#include <string_view>
#include <vector>

namespace tovan::session::prompt_template {

struct BuiltinTemplate {
  std::string_view name;
  std::string_view text;
};

const std::vector<BuiltinTemplate>& builtin_templates();

}  // namespace tovan::session::prompt_template
