/*
 * Checks how a relative reference is resolved against a base URL, comparing whole result strings.
 */
#include <gtest/gtest.h>

#include <tovan/http/reference_resolution.hpp>

namespace tovan::http {
namespace {

TEST(ReferenceResolution, ResolvesAsTheStandardsExamplesAndKeepsEscapes) {
  struct Case {
    const char* reference;
    const char* resolved;
  };
  // The standard's own examples against "http://a/b/c/d;p?q".
  const Case cases[] = {
      {"g:h", "g:h"},           {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},           {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},        {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},  {"../..", "http://a/"},         {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},    {"g.", "http://a/b/c/g."},      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
      {"%2E%2E/g%2Fh", "http://a/b/c/%2E%2E/g%2Fh"},
  };
  for (const auto& c : cases) {
    // A failure becomes "<error>", so it shows up as a mismatch with the reference printed.
    EXPECT_EQ(resolve_reference("http://a/b/c/d;p?q", c.reference).value_or("<error>"), c.resolved) << c.reference;
  }
  // Without an authority a path may not begin with "//": it would read as one.
  EXPECT_EQ(resolve_reference("h:/a/b", "..//x").value_or("<error>"), "h:/.//x");
  // A base that is not a URL is an error, however simple the reference.
  EXPECT_FALSE(resolve_reference("not a url", "g"));
}

}  // namespace
}  // namespace tovan::http
