/*
 * Hands one query value to the shared percent decoder with both form options on.
 */
#include "form_decode.hpp"

#include "tovan/base/percent_encoding.hpp"

namespace tovan::acp_http::detail {

std::string form_decode(std::string_view s) {
  return *base::percent_decode(s, {.plus_is_space = true, .keep_broken = true});
}

}  // namespace tovan::acp_http::detail
