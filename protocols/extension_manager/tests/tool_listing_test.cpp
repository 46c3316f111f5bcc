/*
 * Checks how an extension's tools are gathered page by page from a scripted source and rewritten
 * for the manager. The tests fill the source's pages by cursor, run one listing, then compare tool
 * names, cursors asked and log lines. Failures do not surface as errors: they show as a shorter
 * list and a warning.
 */
#include "tovan/extension_manager/tool_listing.hpp"

#include <gtest/gtest.h>

#include "fake_tool_source.hpp"
#include "tovan/log_capture/log_capture.hpp"

namespace tovan::extension_manager {
namespace {

using namespace testing;
using tovan::log_capture::LogCapture;
using Names = std::vector<std::string>;

extension::ExtensionConfig stdio_with_tools(std::string name, std::vector<std::string> available = {}) {
  return extension::StdioExtension{.name = std::move(name), .cmd = "c", .available_tools = std::move(available)};
}

class ToolListing : public ::testing::Test {
protected:
  // Clears the log first, so what a test takes afterwards was written by this listing alone.
  std::pair<std::string, std::vector<mcp::Tool>> list(const extension::ExtensionConfig& config) {
    LogCapture::get().take();
    return rt.run(list_extension_tools(config, config.key(), source, "s1", {}));
  }
  static Names names(const std::vector<mcp::Tool>& tools) {
    Names out;
    for (const auto& t : tools) out.push_back(t.name);
    return out;
  }
  TestRuntime rt;
  std::shared_ptr<FakeToolSource> source = std::make_shared<FakeToolSource>();
};

TEST_F(ToolListing, FollowsCursorsPageAfterPage) {
  source->pages[first()] = page({"a", "b"}, "p2");
  source->pages[after("p2")] = page({}, "");  // an empty page with a cursor, and an empty cursor
  source->pages[after("")] = page({"c", "d"}, "p3");
  source->pages[after("p3")] = page({"e", "f"});
  auto [key, tools] = list(stdio_with_tools("My Ext"));
  EXPECT_EQ(key, "myext");
  EXPECT_EQ(names(tools), (Names{"myext__a", "myext__b", "myext__c", "myext__d", "myext__e", "myext__f"}));
  // Only a missing cursor ends the listing: the empty one is asked for like any other, and p3's
  // page, which has none, is the last.
  EXPECT_EQ(source->cursors_asked,
            (std::vector<std::optional<std::string>>{std::nullopt, "p2", "", "p3"}));
  EXPECT_TRUE(LogCapture::get().take().empty());
}

TEST_F(ToolListing, FailuresKeepWhatWasGathered) {
  source->pages[first()] = page({"a", "b"}, "p2");  // the page behind p2 fails
  auto [key, tools] = list(stdio_with_tools("x"));
  EXPECT_EQ(names(tools), (Names{"x__a", "x__b"}));
  EXPECT_EQ(LogCapture::get().take(),
            Names{"WARN tovan::agents::extension_manager Failed to list tools (pagination) extension=x "
                  "error=Transport closed"});

  // With no pages left even the first request fails, and the warning then lacks "(pagination)".
  source->pages.clear();
  auto [key2, none] = list(stdio_with_tools("x"));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(LogCapture::get().take(),
            Names{"WARN tovan::agents::extension_manager Failed to list tools extension=x error=Transport closed"});
}

TEST_F(ToolListing, RepeatedCursorEndsTheListingLikeALaterPageFailure) {
  source->pages[first()] = page({"a"}, "loop");
  // This page points back to itself. Its tools are kept, but the cursor is not asked for a second
  // time, which would never end.
  source->pages[after("loop")] = page({"b"}, "loop");
  auto [key, tools] = list(stdio_with_tools("x"));
  EXPECT_EQ(names(tools), (Names{"x__a", "x__b"}));
  EXPECT_EQ(source->cursors_asked.size(), 2u);
  EXPECT_EQ(LogCapture::get().take(),
            Names{"WARN tovan::agents::extension_manager Failed to list tools (pagination) extension=x "
                  "error=the server repeated the cursor \"loop\""});
}

TEST_F(ToolListing, AvailableToolsFilterByServerNameAcrossPages) {
  source->pages[first()] = page({"read", "Read"}, "2");
  source->pages[after("2")] = page({"write"}, "3");
  source->pages[after("3")] = page({"read2", "nope"});
  // The filter holds the server's own names, without the "fs__" prefix. A listed name that no page
  // offers, "missing", causes no warning.
  auto [key, tools] = list(stdio_with_tools("fs", {"read2", "missing"}));
  EXPECT_EQ(names(tools), (Names{"fs__read2"}));
  EXPECT_TRUE(LogCapture::get().take().empty());
}

TEST_F(ToolListing, UnprefixedExtensionsKeepServerNamesOnEveryPage) {
  source->pages[first()] = page({"shell"}, "2");
  source->pages[after("2")] = page({"text_editor"});
  auto [key, tools] = list(extension::PlatformExtension{.name = "developer"});
  EXPECT_EQ(names(tools), (Names{"shell", "text_editor"}));
  // The second tool came from the second page, so the owner is marked there as well; without a
  // prefix it is what tells whose tool this is.
  EXPECT_EQ(extension_name_from_meta(tools[1]), "developer");
}

TEST(ToolRewrite, MarksOwnerInPlaceAndNormalisesTheSchemaOnlyWhenNeeded) {
  // The foreign owner is overwritten where it stands, between a and b, so a server cannot claim
  // another extension's name.
  auto marked = rewrite_tool(
      make_tool(R"({"name":"t","inputSchema":{"type":"object"},"_meta":{"a":1,"tovan_extension":"other","b":2}})"),
      "mem", false);
  EXPECT_EQ(marked.name, "mem__t");
  EXPECT_EQ(json::write(marked.value),
            R"({"name":"mem__t","inputSchema":{"type":"object"},"_meta":{"a":1,"tovan_extension":"mem","b":2}})");

  // The last argument leaves the name unprefixed. A oneOf of constants becomes a plain enum, and
  // the missing metadata is added as the last key.
  auto bare = rewrite_tool(
      make_tool(R"({"name":"t","inputSchema":{"oneOf":[{"const":"x","type":"string"}]},"title":"T"})"), "k", true);
  EXPECT_EQ(json::write(bare.value),
            R"({"name":"t","inputSchema":{"type":"string","enum":["x"]},"title":"T","_meta":{"tovan_extension":"k"}})");
  // The parsed field and the raw JSON hold the schema twice and must change together.
  EXPECT_EQ(bare.input_schema, bare.value["inputSchema"]);
}

}  // namespace
}  // namespace tovan::extension_manager
