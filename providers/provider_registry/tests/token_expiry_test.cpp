/*
 * Runs a table of JSON documents through find_token_expiry and checks the time found, or that none
 * is found. The expected times are written as RFC 3339 text and parsed with parse_rfc3339 before
 * the comparison.
 */
#include <gtest/gtest.h>

#include "tovan/provider_registry/token_expiry.hpp"

namespace tovan::provider_registry {
namespace {

TEST(TokenExpiry, TheFirstExpiryOfAFileThatDoesNotRenewItself) {
  struct Case {
    const char* document;
    std::optional<const char*> expiry;
  };
  // A non-empty refresh_token rules out the expiry beside it, while an empty one does not. In the
  // array case the first object renews itself, so the search goes on to the second and finds 0,
  // the epoch.
  const Case cases[] = {
      {R"({"refresh_token":"r","expires_at":100})", std::nullopt},
      {R"({"refresh_token":"","expires_at":100})", "1970-01-01T00:01:40Z"},
      {R"({"token":{"expires_on":"2030-01-01T00:00:00+02:00"}})", "2029-12-31T22:00:00Z"},
      {R"([{"refresh_token":"r","expires_at":5},{"expires_at":0}])", "1970-01-01T00:00:00Z"},
      {R"({"expires_at":1.5})", std::nullopt},
      {R"({"expires_at":"soon","expires_on":0})", "1970-01-01T00:00:00Z"},
      {R"({"expires_at":-86400})", "1969-12-31T00:00:00Z"},
      {R"({"expires_at":"2030-01-01 00:00:00Z"})", "2030-01-01T00:00:00Z"},
      {R"({"expires_at":18446744073709551615})", std::nullopt},
      {R"({"expires_at":9223372036854775807})", std::nullopt},
      {R"({"expires_at":-9223372036854775807})", std::nullopt},
      {R"({"a":{"b":[1,{"c":true}]},"d":{"expires_at":7}})", "1970-01-01T00:00:07Z"},
      {R"("2030-01-01T00:00:00Z")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const auto found = find_token_expiry(Json::parse(c.document));
    // Stops on a mismatch, so that c.expiry holds a value whenever found does.
    ASSERT_EQ(found.has_value(), c.expiry.has_value());
    if (found) EXPECT_EQ(*found, *parse_rfc3339(*c.expiry));
  }
}

}  // namespace
}  // namespace tovan::provider_registry
