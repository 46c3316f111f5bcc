#include "tovan/unicode/idna.hpp"

#include <gtest/gtest.h>

namespace tovan::unicode {
namespace {

TEST(DomainToAscii, TheWebsSettingsOfUts46) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"B\u00fccher.Example", "xn--bcher-kva.example"},
      {"EXAMPLE.com", "example.com"},
      {"stra\u00dfe.de", "xn--strae-oqa.de"},  // non-transitional: ß stays a letter of its own
      {"a\u3002b", "a.b"},                     // an ideographic full stop separates labels
      {"-x-.com", "-x-.com"},                  // hyphen places are not checked
      {"a..b", "a..b"},                        // nor empty labels
      {"XN--BCHER-KVA.example", "xn--bcher-kva.example"},
      {"xn--a.com", std::nullopt},             // not punycode
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(domain_to_ascii(in), out) << in;
}

}  // namespace
}  // namespace tovan::unicode
