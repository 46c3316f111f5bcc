#pragma once
// The secret key a client presents: the X-Secret-Key header and the first "token" pair of
// the query. A request passes when it carries at least one and each one it carries is the
// key; compared in time that depends only on the length.

#include <optional>
#include <string>
#include <string_view>

namespace tovan::acp_http::auth {

[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b);
// `header` is the first X-Secret-Key value, if any; `target` the request target.
[[nodiscard]] bool presents_key(std::string_view key, std::optional<std::string_view> header, std::string_view target);
// The decoded value of the first pair named `name` in the target's query.
[[nodiscard]] std::optional<std::string> query_parameter(std::string_view target, std::string_view name);

}  // namespace tovan::acp_http::auth
