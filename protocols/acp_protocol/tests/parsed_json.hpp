#pragma once
// A JSON text the test wrote itself, as a value; a malformed one ends the test.

#include <string_view>

#include <tovan/json/json.hpp>

namespace tovan::acp_protocol::testing {

inline Json parse(std::string_view text) { return json::parse(text).value(); }

}  // namespace tovan::acp_protocol::testing
