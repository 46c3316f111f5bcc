#pragma once
// Query values in application/x-www-form-urlencoded form: "+" is a space, a broken escape
// stays as written.

#include <string>
#include <string_view>

namespace tovan::acp_http::detail {

std::string form_decode(std::string_view s);

}  // namespace tovan::acp_http::detail
