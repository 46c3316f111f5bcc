#include "build_messages.hpp"

#include <ostream>
#include <string>

#include <tovan/output/console.hpp>
#include <tovan/output/style.hpp>

namespace tovan::session_builder {

void print_warning(std::string_view text) {
  *output::console().err << output::err_style(std::string("Warning: ").append(text), output::Style::Yellow)
                         << '\n';
}

}  // namespace tovan::session_builder
