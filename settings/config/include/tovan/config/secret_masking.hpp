#pragma once
// Secrets shown anywhere outside the secret store appear only masked: enough for the user
// to recognise which key it is, never the key itself.

#include <set>
#include <string>
#include <string_view>

namespace tovan::config {

// "***" for a value of fewer than 8 characters, else its first 4 characters and "...";
// characters are Unicode scalar values, not bytes.
[[nodiscard]] std::string mask_secret(std::string_view value);

// The text of a configuration file with the value of every entry whose key is one of
// `secret_keys` masked, at any depth and in any of the scalar forms (plain, quoted,
// block), the rest of the text unchanged. Works line by line, so a file cut into head
// and tail, or one that does not parse, is masked as well.
[[nodiscard]] std::string mask_secret_values(std::string_view yaml_text, const std::set<std::string>& secret_keys);

}  // namespace tovan::config
