// A prompt's content items as the agent's user message.
#include <fstream>

#include <gtest/gtest.h>

#include <tovan/acp/prompt_message.hpp>
#include <tovan/json/json.hpp>

#include "parsed_json.hpp"
#include <tovan/os/temp_file.hpp>

namespace tovan::acp::server {
namespace {

using conversation::Role;

using testing::parse;

// Turns one prompt holding supported, unsupported and malformed items into a message, then checks
// what survived, item by item. Real files in a temporary folder back the links, because a file
// link is read from disk and its text inlined. The items checked by index in the result follow the
// order in which they were pushed, less those left out, so adding an item to the prompt can shift
// the later checks.
std::string text_of(const conversation::MessageContent& item) { return std::get<conversation::TextContent>(item).text; }

TEST(PromptMessage, EachKindBecomesItsItemOrIsLeftOut) {
  auto folder = os::TempFolder::create().value();
  const auto file = folder.path() / "notes file.txt";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the link is resolved.
  std::ofstream(file) << "line one\n";
  // The space in the file name is percent-encoded here, while the heading expected below shows the
  // decoded path.
  const std::string url = "file://" + folder.path().string() + "/notes%20file.txt";

  Json prompt = Json::array();
  // A hidden tag character is cleaned out; of the annotations only the audience stays.
  prompt.push_back(parse(R"({"type":"text","text":"h\udb40\udc41i","annotations":{"audience":["assistant"],"priority":0.5,"lastModified":"2025-01-01T00:00:00Z"}})"));
  prompt.push_back(parse(R"({"type":"image","data":"AA","mimeType":"image/png","uri":"https://x/i.png"})"));
  prompt.push_back(parse(R"({"type":"audio","data":"AA","mimeType":"audio/wav"})"));
  Json link = Json::object();
  link["type"] = "resource_link";
  link["uri"] = url;
  link["name"] = "notes";
  link["annotations"] = parse(R"({"audience":["user"]})");
  prompt.push_back(link);
  // A file that is not UTF-8 text is named, not inlined.
  const auto binary = folder.path() / "bin.dat";
  // The length is given explicitly. The byte 0xFF never occurs in valid UTF-8, so this file cannot
  // pass as text.
  std::ofstream(binary, std::ios::binary) << std::string("\xff\xfe", 2);
  Json binary_link = Json::object();
  binary_link["type"] = "resource_link";
  binary_link["uri"] = "file://" + binary.string();
  binary_link["name"] = "bin";
  // A priority alone leaves nothing to keep, so the resulting item has no annotations at all
  // rather than an empty set.
  binary_link["annotations"] = parse(R"({"priority":1})");
  prompt.push_back(binary_link);
  prompt.push_back(parse(R"({"type":"resource_link","uri":"file:///no/such/file","name":"gone"})"));
  prompt.push_back(parse(R"({"type":"resource_link","uri":"https://example.test/a","name":"web"})"));
  prompt.push_back(parse(R"({"type":"resource","resource":{"uri":"mem://a","text":"body"}})"));
  prompt.push_back(parse(R"({"type":"resource","resource":{"uri":"mem://b","blob":"AA"}})"));
  prompt.push_back(parse(R"({"type":"video"})"));
  prompt.push_back(parse("3"));

  auto m = prompt_to_message(prompt);
  EXPECT_EQ(m.role, Role::User);
  EXPECT_GT(m.created, 0);
  // Eleven items went in. The audio, the blob resource, the unknown "video" type and the bare
  // number 3 are dropped without failing the rest, which leaves seven.
  ASSERT_EQ(m.content.size(), 7u);
  const auto& text = std::get<conversation::TextContent>(m.content[0]);
  EXPECT_EQ(text.text, "hi");
  ASSERT_TRUE(text.annotations && text.annotations->audience);
  EXPECT_EQ(*text.annotations->audience, std::vector<Role>{Role::Assistant});
  EXPECT_FALSE(text.annotations->priority);
  EXPECT_FALSE(text.annotations->last_modified);
  const auto& image = std::get<conversation::ImageContent>(m.content[1]);
  EXPECT_EQ(image.data, "AA");
  EXPECT_EQ(image.mime_type, "image/png");
  // The empty line before the closing fence comes from the file's own final newline followed by
  // the one that the wrapping adds.
  EXPECT_EQ(text_of(m.content[2]), "\n\n# " + file.string() + "\n```\nline one\n\n```");
  const auto& linked = std::get<conversation::TextContent>(m.content[2]);
  ASSERT_TRUE(linked.annotations && linked.annotations->audience);
  EXPECT_EQ(*linked.annotations->audience, std::vector<Role>{Role::User});
  const auto& unread = std::get<conversation::TextContent>(m.content[3]);
  // The link is written with its name first, although the item above set the uri first, and
  // neither its type nor its annotations are repeated.
  EXPECT_EQ(unread.text, "\n\n--- Resource link (not inlined) ---\n"
                         R"({"name":"bin","uri":"file://)" + binary.string() + R"("})"
                         "\n---");
  EXPECT_FALSE(unread.annotations);
  EXPECT_EQ(text_of(m.content[4]), "\n\n--- Resource link (not inlined) ---\n"
                                   R"({"name":"gone","uri":"file:///no/such/file"})"
                                   "\n---");
  EXPECT_EQ(text_of(m.content[5]), "\n\n--- Resource link (not inlined) ---\n"
                                   R"({"name":"web","uri":"https://example.test/a"})"
                                   "\n---");
  EXPECT_EQ(text_of(m.content[6]), "--- Resource: mem://a ---\nbody\n---\n");

  // An empty prompt is not an error here; it gives a message without content.
  EXPECT_TRUE(prompt_to_message(parse("[]")).content.empty());
}

}  // namespace
}  // namespace tovan::acp::server
