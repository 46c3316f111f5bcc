#pragma once
// The RS256-signed assertion a service account exchanges for an access token.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovan::gcpauth {

struct AssertionError {
  bool bad_key;  // the key could not be read, as opposed to signing failing
  std::string text;
};

// Header {"typ":"JWT","alg":"RS256"}, claims iss, sub, scope, aud, iat and exp (iat + 3600).
std::expected<std::string, AssertionError> create_jwt_assertion(std::string_view client_email,
                                                                std::string_view private_key_pem,
                                                                std::string_view scope, std::string_view audience,
                                                                std::int64_t now);

}  // namespace tovan::gcpauth
