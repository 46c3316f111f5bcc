/*
 * Pins the two written forms of a TovanApp: an HTML document with metadata and PRD scripts inside,
 * and a JSON object. The HTML tests write with to_html and read back with parse_app_html, which
 * fills gaps in the metadata. The JSON tests show a stricter reader, where a missing or doubled
 * required field fails the read. The last test covers the built-in clock and how
 * refresh_default_apps treats copies of it.
 */
#include <gtest/gtest.h>

#include <tovan/apps/app.hpp>
#include <tovan/apps/default_apps.hpp>
#include <tovan/json/codec.hpp>

namespace tovan::apps {
namespace {

// Sets only the URI, name and text, so whatever else shows up in a test's output comes from
// defaults or from the test itself.
TovanApp minimal(std::string text) {
  TovanApp app;
  app.uri = "ui://apps/a";
  app.name = "a";
  app.text = std::move(text);
  return app;
}

TEST(AppHtml, WrapsAFragmentInANewDocument) {
  auto html = minimal("").to_html();
  ASSERT_TRUE(html.has_value());
  // The empty text leaves an empty line between the body tags, and description, window and servers
  // are absent from the metadata because they were not set.
  EXPECT_EQ(*html,
            "<html>\n<head>\n  <script type=\"application/ld+json\">\n{\n  \"@context\": \"urn:tovan:app\",\n"
            "  \"@type\": \"TovanApp\",\n  \"name\": \"a\"\n}\n  </script>\n</head>\n<body>\n\n</body>\n</html>");
  // Text that was never set is an error, unlike the empty text above, which still gives a
  // document.
  EXPECT_EQ(TovanApp{}.to_html().error(), "App has no HTML content");
}

TEST(AppHtml, PlacesTheScriptsWhereTheDocumentAllows) {
  // [document, what must precede the inserted metadata script]
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<html><head><title>t</title></head><body></body></html>", "<html><head><title>t</title>"},
      {"<html lang=\"en\"><body>x</body></html>", "<html lang=\"en\">\n<head>\n"},
      {"<html", "<head>\n"},
      // Upper case is neither a head end nor a root.
      {"<HTML><HEAD></HEAD></HTML>", "<html>\n<head>\n"},
  };
  for (const auto& [doc, before] : cases) {
    auto html = minimal(doc).to_html();
    ASSERT_TRUE(html.has_value()) << doc;
    // Position 0 means the output must begin with the prefix and the script must follow at once.
    // An existing head gets the script just before its end tag, and a root without a head gains
    // one. The unclosed "<html" has no tag end to insert after, so the new head goes in front. The
    // upper-case document is wrapped like a fragment.
    EXPECT_EQ(html->find(before + "  <script type=\"application/ld+json\">"), 0u) << *html;
  }
}

TEST(AppHtml, ReadsBackWhatItWrote) {
  TovanApp app = minimal("<html><head></head><body>hi</body></html>");
  app.description = "d";
  app.window = AppWindow{640, 480, false};
  app.mcp_servers = {"apps", "other"};
  app.prd = "# PRD\nline";
  auto html = app.to_html();
  ASSERT_TRUE(html.has_value());
  auto back = parse_app_html(*html);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->name, "a");
  EXPECT_EQ(back->description, "d");
  ASSERT_TRUE(back->window.has_value());
  EXPECT_EQ(back->window->width, 640u);
  EXPECT_FALSE(back->window->resizable);
  EXPECT_EQ(back->mcp_servers, app.mcp_servers);
  EXPECT_EQ(back->prd, "# PRD\nline");
  // The two scripts are cut out, but the two-space indent and line break around each stay behind.
  // The text therefore does not return byte for byte as it was given.
  EXPECT_EQ(back->text, "<html><head>  \n  \n</head><body>hi</body></html>");
  EXPECT_EQ(back->uri, "ui://apps/a");
  EXPECT_EQ(back->mime_type, "text/html;profile=mcp-app");
  // An empty PRD is not written.
  app.prd = "";
  // Without this, an empty string could come out as an empty PRD script.
  EXPECT_EQ(app.to_html()->find("x-tovan-prd"), std::string::npos);
}

TEST(AppHtml, ReadsTheMetadataLeniently) {
  auto read = [](const std::string& metadata) {
    return parse_app_html("<script type=\"application/ld+json\" id=\"m\">" + metadata + "</script>");
  };
  auto only_resizable = read(R"({"name":"n","resizable":false})");
  // One window key is enough to create a window; the missing ones become width 800, height 600 and
  // resizable true.
  ASSERT_TRUE(only_resizable && only_resizable->window);
  EXPECT_EQ(only_resizable->window->width, 800u);
  EXPECT_EQ(only_resizable->window->height, 600u);
  EXPECT_FALSE(only_resizable->window->resizable);
  auto only_width = read(R"({"name":"n","width":400})");
  ASSERT_TRUE(only_width && only_width->window);
  EXPECT_EQ(only_width->window->height, 600u);
  EXPECT_TRUE(only_width->window->resizable);
  // A fractional width does not count as a width, and with no other window key there is no window
  // at all.
  EXPECT_FALSE(read(R"({"name":"n","width":1.5})")->window.has_value());
  // 4294967297 is 2^32 + 1, and only the low 32 bits are kept, which leaves 1.
  EXPECT_EQ(read(R"({"name":"n","width":4294967297})")->window->width, 1u);
  // Entries that are not strings are dropped one by one, and the rest keep their order.
  EXPECT_EQ(read(R"({"name":"n","mcpServers":[1,"a",null,"b"]})")->mcp_servers, (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(read(R"({"description":"x"})").error(), "Missing 'name' in metadata");
  // Valid JSON that is no object gets the same message as an object without a name.
  EXPECT_EQ(read("[1]").error(), "Missing 'name' in metadata");
  EXPECT_TRUE(read("{").error().starts_with("Failed to parse metadata JSON: "));
  // The helper above puts type before id and is recognised; with id first the script is not found.
  EXPECT_EQ(parse_app_html("<script id=\"m\" type=\"application/ld+json\">{}</script>").error(),
            "No TovanApp JSON-LD metadata found in HTML");
}

TEST(AppHtml, TakesOutOnlyTheFirstMetadataScript) {
  const std::string second = "<script type=\"application/ld+json\">{\"name\":\"b\"}</script>";
  auto app = parse_app_html("<script type=\"application/ld+json\">{\"name\":\"a\"}</script>" + second);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->name, "a");
  // The second script stays in the text as ordinary content, so its name "b" has no effect.
  EXPECT_EQ(app->text, second);
}

TEST(AppJson, WritesKeysInOrderAndLeavesDefaultsOut) {
  TovanApp app = minimal("<p>");
  // The braces fill the members by position: the first domain list is connectDomains, and the
  // second permission flag is microphone. Empty lists and false flags must not show up in the
  // output.
  app.meta = ResourceMetadata{UiMetadata{CspMetadata{{{"a.example"}}, {}, {}, {}}, {false, true, false, false}, {}, true}};
  app.window = AppWindow{1, 2, true};
  app.deletable = true;
  EXPECT_EQ(app.to_value().dump(),
            R"({"uri":"ui://apps/a","name":"a","mimeType":"text/html;profile=mcp-app","text":"<p>",)"
            R"("_meta":{"ui":{"csp":{"connectDomains":["a.example"]},"permissions":{"microphone":true},)"
            R"("prefersBorder":true}},"width":1,"height":2,"resizable":true,"deletable":true})");
  TovanApp bare = minimal("x");
  bare.meta = ResourceMetadata{};
  // Metadata that is present but empty is still written, as an empty object.
  EXPECT_EQ(bare.to_value()["_meta"].dump(), "{}");
}

TEST(AppJson, ReadsTheWindowAllOrNothing) {
  auto read = [](const char* text) { return json::from_text<TovanApp>(text); };
  // The unknown key "x" is ignored.
  auto full = read(R"({"uri":"u","name":"n","mimeType":"m","width":3,"height":4,"resizable":false,"x":1})");
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(full->window.has_value());
  EXPECT_EQ(full->window->height, 4u);
  // JSON needs all three window keys. A missing resizable drops the window here, while the HTML
  // reader would fill it in.
  EXPECT_FALSE(read(R"({"uri":"u","name":"n","mimeType":"m","width":3,"height":4})")->window);
  EXPECT_FALSE(read(R"({"uri":"u","name":"n","mimeType":"m","width":-3,"height":4,"resizable":true})")->window);
  // A doubled width costs only the window, whereas the doubled uri further down fails the whole
  // read.
  EXPECT_FALSE(read(R"({"uri":"u","name":"n","mimeType":"m","width":3,"width":3,"height":4,"resizable":true})")->window);
  auto defaults = read(R"({"uri":"u","name":"n","mimeType":"m"})");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->mcp_servers.empty());
  EXPECT_FALSE(defaults->deletable);

  EXPECT_TRUE(read(R"({"uri":"u","name":"n"})").error().text().starts_with("missing field `mimeType`"));
  EXPECT_TRUE(read(R"({"uri":"u","uri":"v","name":"n","mimeType":"m"})").error().text().starts_with("duplicate field `uri`"));
  // A wrong type in an optional field is an error and does not fall back to the default.
  EXPECT_FALSE(read(R"({"uri":"u","name":"n","mimeType":"m","deletable":"yes"})").has_value());
  EXPECT_FALSE(read(R"({"uri":"u","name":"n","mimeType":"m","_meta":{"ui":{"permissions":{"camera":1}}}})").has_value());
}

TEST(AppJson, BytesThatAreNotUtf8AreReplacedRatherThanFailing) {
  TovanApp app = minimal("<p>\x8e\x96</p>");
  const std::string text = app.to_json_text();
  // 8E and 96 are both continuation bytes with no lead byte, so each becomes its own U+FFFD,
  // written EF BF BD.
  EXPECT_NE(text.find("<p>\xEF\xBF\xBD\xEF\xBF\xBD</p>"), std::string::npos) << text;
  app.name = "bad\xff";
  EXPECT_TRUE(app.to_html().has_value());
}

TEST(DefaultApps, TheClockAndItsRefresh) {
  auto clock = default_app("ui://apps/clock");
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(clock->name, "clock");
  EXPECT_EQ(clock->description, "Swiss Railway Clock");
  ASSERT_TRUE(clock->window.has_value());
  EXPECT_EQ(clock->window->width, 300u);
  EXPECT_EQ(clock->window->height, 300u);
  EXPECT_FALSE(clock->window->resizable);
  EXPECT_TRUE(clock->prd && clock->prd->starts_with("# Swiss Railway Clock Widget"));
  EXPECT_EQ(clock->mcp_servers, std::vector<std::string>{"apps"});
  EXPECT_FALSE(default_app("ui://apps/other").has_value());

  TovanApp stale = *clock;
  stale.description = "old";
  TovanApp foreign = stale;
  // Same URI as the clock but not under "apps", so the refresh must leave it alone. Both
  // conditions have to hold before an entry is replaced.
  foreign.mcp_servers = {"x"};
  std::vector<TovanApp> list{stale, foreign};
  refresh_default_apps(list);
  EXPECT_EQ(list[0].description, "Swiss Railway Clock");
  EXPECT_EQ(list[1].description, "old");
}

}  // namespace
}  // namespace tovan::apps
