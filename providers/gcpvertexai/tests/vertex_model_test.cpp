/*
 * Checks how model names, locations and policy values are read, without any network or
 * configuration. The tables pair an input with its expected result, and each check prints the
 * input so that a failing row can be found. The two policy tests cover the two halves of the
 * filter: matching a name against values, and reading those values from JSON.
 */
#include <gtest/gtest.h>

#include "tovan/gcpvertexai/model_policy.hpp"
#include "tovan/gcpvertexai/vertex_model.hpp"

namespace tovan::gcpvertexai {
namespace {

TEST(VertexModel, NamesGivePublisherFormatAndHome) {
  struct Case {
    std::string name;
    std::string publisher;
    std::string location;
    std::string method;
  };
  // The two Gemini rows differ in location because only names starting with "gemini-3" live in
  // "global". The last row pins the edge where nothing stands before the first hyphen: the name is
  // accepted with an empty publisher.
  const std::vector<Case> cases = {
      {"claude-sonnet-4@20250514", "anthropic", "us-east5", "streamRawPredict"},
      {"gemini-2.5-pro", "google", "us-central1", "streamGenerateContent"},
      {"gemini-3-flash-preview", "google", "global", "streamGenerateContent"},
      {"qwen3-coder-480b-a35b-instruct-maas", "qwen3", "us-central1", "streamGenerateContent"},
      {"-maas", "", "us-central1", "streamGenerateContent"},
  };
  for (const auto& c : cases) {
    auto m = VertexModel::parse(c.name);
    ASSERT_TRUE(m.has_value()) << c.name;
    EXPECT_EQ(m->publisher(), c.publisher) << c.name;
    EXPECT_EQ(m->known_location(), c.location) << c.name;
    EXPECT_EQ(m->method(), c.method) << c.name;
  }
  // Near misses: "maas" and "claude" lack the hyphen that the suffix and the prefix include.
  for (const char* bad : {"gpt-4o", "abc", "maas", "claude"}) {
    auto m = VertexModel::parse(bad);
    ASSERT_FALSE(m.has_value()) << bad;
    EXPECT_EQ(m.error(), std::string("Unsupported Vertex AI model: ") + bad);
  }
}

// "Global" with a capital is treated as a region and becomes a host prefix. The last line shows
// that an address with a scheme wins over the location.
TEST(VertexModel, LocationsMapOntoTheApiHost) {
  EXPECT_EQ(host_for_location("global", "aiplatform.googleapis.com"), "https://aiplatform.googleapis.com");
  EXPECT_EQ(host_for_location("us-east5", "aiplatform.googleapis.com"), "https://us-east5-aiplatform.googleapis.com");
  EXPECT_EQ(host_for_location("Global", "h.example"), "https://Global-h.example");
  EXPECT_EQ(host_for_location("us-east5", "http://127.0.0.1:9"), "http://127.0.0.1:9");
}

TEST(ModelPolicy, AllowedValuesPickModelsByIdOrPublisher) {
  struct Case {
    std::string value;
    std::string model;
    bool allowed;
  };
  // "claude-opus-4" begins the name "claude-opus-4-1@20250805", yet the next character is "-" and
  // not "@", so that row is refused; "claude-opus-4-1" is followed by "@" and matches.
  const std::vector<Case> cases = {
      {"publishers/google/models/*", "gemini-2.5-pro", true},
      {"publishers/google/models/*", "claude-opus-4-1@20250805", false},
      {"projects/p/publishers/google/models/gemini-2.5-pro:predict", "gemini-2.5-pro", true},
      {"publishers/google/models/gemini-2.5-pro:predict", "gemini-2.5-flash", false},
      {"publishers/anthropic/models/claude-opus-4-1", "claude-opus-4-1@20250805", true},
      {"publishers/anthropic/models/claude-opus-4", "claude-opus-4-1@20250805", false},
      // Only the model part is compared.
      {"publishers/anthropic/models/gemini-2.5-flash", "gemini-2.5-flash", true},
      // ":predict" endings go first, then ":*" endings.
      {"publishers/google/models/gemini-2.5-flash:*:predict", "gemini-2.5-flash", true},
      {"publishers/google/models/gemini-2.5-flash:*:*", "gemini-2.5-flash", true},
      {"publishers/google/models/gemini-2.5-flash:predict:*", "gemini-2.5-flash", false},
      {"no models here", "gemini-2.5-flash", false},
      // Short names and other publishers are never filtered.
      {"publishers/google/models/gemini-2.5-pro", "gpt-4", true},
      {"publishers/google/models/gemini-2.5-pro", "qwen3-coder-maas", true},
  };
  for (const auto& c : cases) {
    // Each value is tried as a list of one, so no other entry can cause the match.
    EXPECT_EQ(is_model_allowed(c.model, {c.value}), c.allowed) << c.value << " / " << c.model;
  }
  // With no values at all a Gemini name is refused, which is why allowed_values reports an empty
  // list as no policy.
  EXPECT_FALSE(is_model_allowed("gemini-2.5-pro", {}));
}

// An empty list, a list without strings, a missing list and an error answer all count as no
// policy.
TEST(ModelPolicy, OnlyANonEmptyTextListIsAPolicy) {
  using provider::Json;
  EXPECT_FALSE(allowed_values(Json::parse(R"({"listPolicy":{"allowedValues":[]}})")));
  EXPECT_FALSE(allowed_values(Json::parse(R"({"listPolicy":{"allowedValues":[1,2]}})")));
  EXPECT_FALSE(allowed_values(Json::parse(R"({"listPolicy":{}})")));
  EXPECT_FALSE(allowed_values(Json::parse(R"({"error":{"code":403}})")));
  // The number is dropped and the strings keep their order.
  auto v = allowed_values(Json::parse(R"({"listPolicy":{"allowedValues":[3,"a","b"]}})"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tovan::gcpvertexai
