#pragma once
// The builder's non-fatal lines on standard error.

#include <string_view>

namespace tovan::session_builder {

// "Warning: " and the text, in yellow, as one line.
void print_warning(std::string_view text);

}  // namespace tovan::session_builder
