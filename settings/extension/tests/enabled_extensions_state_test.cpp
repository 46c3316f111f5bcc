/*
 * Tests reading and writing the list of enabled extensions inside ExtensionData. The reading tests
 * store JSON text under a key through read_names and compare the names that come back; the writing
 * test checks the stored JSON and then reads it again. The predicate registered stands in for the
 * set of known platform extensions.
 */
#include "tovan/extension/enabled_extensions_state.hpp"

#include <gtest/gtest.h>

namespace tovan::extension {
namespace {

bool registered(std::string_view key) { return key == "developer" || key == "todo"; }

// Returns nullopt when no state could be read, which differs from an empty vector, a valid state
// with no extensions.
std::optional<std::vector<std::string>> read_names(std::string_view stored, std::string key = "enabled_extensions.v0") {
  ExtensionData data;
  data[key] = json::parse(stored).value();
  auto state = EnabledExtensionsState::from_extension_data(data, registered);
  if (!state) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& e : state->extensions) names.push_back(e.name());
  return names;
}

using Names = std::vector<std::string>;

TEST(EnabledExtensionsState, ReadsOnlyWholeWellFormedStates) {
  const std::string a = R"({"type":"stdio","name":"a","cmd":"c","args":[]})";
  const std::string b = R"({"type":"builtin","name":"b"})";
  EXPECT_EQ(read_names(R"({"extensions":[]})"), Names{});
  EXPECT_EQ(read_names(R"({"extensions":[)" + a + "," + b + R"(],"note":1})"), (Names{"a", "b"}));
  // In the positional form the outer array is the state and its single element is the extension
  // list.
  EXPECT_EQ(read_names("[[" + a + "," + b + "]]"), (Names{"a", "b"}));
  // One bad entry rejects the whole state, even between two good ones. Two lists in the outer
  // array and a numeric type tag are refused too.
  for (std::string bad : {std::string(R"({"extensions":null})"), std::string(R"({"extensions":{}})"),
                          std::string("{}"), std::string("[]"), "[[" + a + "],[" + b + "]]", std::string("7"),
                          R"({"extensions":[)" + a + R"(,{"type":"sse","name":"x"},)" + b + "]}",
                          R"({"extensions":[)" + a + R"(,{"type":"builtin"}]})",
                          std::string(R"({"extensions":[{"type":0,"name":"a","cmd":"c","args":[]}]})")}) {
    EXPECT_FALSE(read_names(bad)) << bad;
  }
  EXPECT_FALSE(read_names(R"({"extensions":[]})", "enabled_extensions.v1"));
  EXPECT_FALSE(read_names(R"({"extensions":[]})", "Enabled_extensions.v0"));
}

TEST(EnabledExtensionsState, DropsUnregisteredPlatformEntries) {
  // Only platform entries are checked, so the streamable_http entry "gone" stays. "Developer"
  // stays because the lookup goes by the normalised key, while the name keeps its capital.
  EXPECT_EQ(read_names(R"({"extensions":[{"type":"platform","name":"gone"},{"type":"platform","name":"Developer"},
      {"type":"streamable_http","name":"gone","uri":"u"},{"type":"platform","name":"todo"}]})"),
            (Names{"Developer", "gone", "todo"}));
}

TEST(EnabledExtensionsState, WritingReplacesAndReadsBack) {
  ExtensionData data;
  EnabledExtensionsState::to_extension_data({PlatformExtension{.name = "todo"}}, data);
  EnabledExtensionsState::to_extension_data({}, data);
  EXPECT_EQ(json::write(data.at("enabled_extensions.v0")), R"({"extensions":[]})");
  const std::vector<ExtensionConfig> list = {BuiltinExtension{.name = "m", .timeout = 5},
                                             PlatformExtension{.name = "todo"}};
  EnabledExtensionsState::to_extension_data(list, data);
  EXPECT_EQ(EnabledExtensionsState::from_extension_data(data, registered)->extensions, list);
}

}  // namespace
}  // namespace tovan::extension
