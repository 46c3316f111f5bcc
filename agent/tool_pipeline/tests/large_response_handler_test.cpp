/*
 * Tests how oversized tool responses are moved out of the conversation into files. A text item
 * longer than the limit is written to a new file in the given folder and replaced by a notice that
 * ends with the path; everything else passes through as it was. The tests read the path back from
 * the notice to check the file, and also cover a failed write and the setting that supplies the
 * limit.
 */
#include "tovan/tool_pipeline/large_response_handler.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::tool_pipeline::large_response_handler {
namespace {

using conversation::CallToolResult;
using conversation::ImageContent;
using conversation::McpContent;
using conversation::TextContent;

McpContent text(std::string t) { return TextContent{.text = std::move(t), .meta = {}, .annotations = {}}; }

// Opened in binary mode so the comparison sees the exact bytes that were written.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string text_of(const McpContent& item) { return std::get<TextContent>(item).text; }

// The stored file's path, taken from the replacement text.
std::filesystem::path stored_path(const std::string& replacement) {
  // Searches from the end because the notice has other text before the path. It relies on the path
  // itself containing no colon followed by a space.
  auto at = replacement.rfind(": ");
  return replacement.substr(at + 2);
}

class LargeResponses : public ::testing::Test {
protected:
  // The test framework builds a new fixture for each test, so each one starts with its own empty
  // folder. The check that nothing was written depends on that.
  os::TempFolder folder = os::TempFolder::create().value();
};

TEST_F(LargeResponses, ATextOverTheLimitMovesToAnOwnerOnlyFileCountedInCharacters) {
  CallToolResult result;
  std::string two_byte;
  for (int i = 0; i < 6; ++i) two_byte += "é";  // 6 characters, 12 bytes
  // With a limit of 5, the first item has exactly 5 characters and stays, while the other two have
  // 6 and move. The middle one is 12 bytes long, so the 6 in its notice proves that characters are
  // counted, not bytes.
  result.content = {text("12345"), text(two_byte), text("123456")};
  result.structured_content = conversation::Json{{"kept", true}};
  auto out = process_tool_response(result, 5, folder.path());
  ASSERT_TRUE(out);
  EXPECT_EQ(text_of(out->content[0]), "12345") << "exactly the limit stays";
  const std::string moved = text_of(out->content[1]);
  EXPECT_TRUE(moved.starts_with("The response returned from the tool call was larger (6 characters) and is stored "
                                "in the file which you can use other tools to examine or search in: "))
      << moved;
  auto path = stored_path(moved);
  EXPECT_EQ(path.parent_path(), folder.path());
  EXPECT_TRUE(path.filename().string().starts_with("tovan_mcp_response_"));
  // Only the length is compared, since the six characters in place of the X's differ from file to
  // file.
  EXPECT_EQ(path.filename().string().size(), std::string("tovan_mcp_response_XXXXXX.txt").size());
  EXPECT_EQ(read_file(path), two_byte);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(stored_path(text_of(out->content[2])), path) << "each large item gets its own file";
  EXPECT_EQ(out->structured_content, result.structured_content);
}

TEST_F(LargeResponses, OtherItemsErrorsAndEmptyTextsPassUnchanged) {
  CallToolResult result;
  TextContent annotated{.text = "", .meta = {}, .annotations = conversation::Annotations{}};
  // The image data is 100 characters long and the limit is 0, so it would move if anything but
  // text were measured. The empty text has length 0, which is not over 0.
  result.content = {ImageContent{.data = std::string(100, 'A'), .mime_type = "image/png", .meta = {}, .annotations = {}},
                    annotated};
  auto out = process_tool_response(result, 0, folder.path());
  EXPECT_EQ(out->content, result.content) << "limit 0 leaves an empty text and images alone";

  // An error outcome has no content items, so its message of 1000 characters passes even with a
  // limit of 1.
  ToolOutcome error = std::unexpected(conversation::ErrorData{-32603, std::string(1000, 'x'), {}});
  EXPECT_EQ(process_tool_response(error, 1, folder.path()), error);
}

TEST_F(LargeResponses, AnUnwritableFolderGivesTheWarningAndTheFullText) {
  CallToolResult result;
  TextContent big{.text = "abcdef", .meta = {}, .annotations = conversation::Annotations{}};
  result.content = {big};
  // A folder that does not exist makes the write fail for any user, where permission bits would
  // not stop root. The call still succeeds, and the full text follows the warning so nothing is
  // lost.
  auto out = process_tool_response(result, 3, folder.path() / "missing");
  const auto& item = std::get<TextContent>(out->content[0]);
  EXPECT_TRUE(item.text.starts_with("Warning: Failed to write large response to file: ")) << item.text;
  EXPECT_TRUE(item.text.ends_with(". Showing full content instead.\n\nabcdef")) << item.text;
  EXPECT_EQ(item.annotations, std::nullopt) << "a replacement carries no annotations";
  // The missing folder was not created and no partial file was left behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(LargeResponses, TheLimitComesFromTheSettingWithTheDefaultForBadValues) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t expected;
  };
  // Text that is not a number and a negative number both give the default of 200000, the same as
  // an absent setting. Only "10" is taken as written.
  for (const auto& c : std::vector<Case>{{std::nullopt, 200000}, {"10", 10}, {"abc", 200000}, {"-5", 200000}}) {
    // A new environment for each case keeps one value from leaking into the next. It is filled
    // before the config is built from it.
    os::MapEnvironment env;
    if (c.value) env.set("TOVAN_MAX_TOOL_RESPONSE_SIZE", *c.value);
    auto config = config::Config::for_folder(folder.path(), env);
    EXPECT_EQ(max_tool_response_size(*config), c.expected) << c.value.value_or("absent");
  }
}

}  // namespace
}  // namespace tovan::tool_pipeline::large_response_handler
