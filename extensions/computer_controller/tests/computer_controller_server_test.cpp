/*
 * Checks the server as a client meets it: its instructions, its tools and their schemas, and the
 * outcomes of calls. The fixture points HOME and the cache variable into a temporary folder, so
 * building a server puts the cache folder there. Calls go by tool name through the handler found
 * in the server's tool table, which decodes JSON arguments before it opens a document. Several
 * tests name documents that do not exist, so the error text shows how far a call got.
 */
#include "tovan/computer_controller/computer_controller_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovan/computer_controller/tool_params.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::computer_controller {
namespace {

// Counts code points, not bytes: a UTF-8 continuation byte has the form 10xxxxxx, so masking it
// with 0xc0 gives 0x80 and it adds nothing. "é" is the bytes 0xc3 0xa9 and counts once. The input
// must be valid UTF-8.
std::size_t chars(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xc0) != 0x80;
  return n;
}

class ServerTest : public ::testing::Test {
protected:
  ServerTest() : dir_(*os::TempFolder::create()) {
    env_.set("HOME", dir_.path().string()).set("XDG_CACHE_HOME", (dir_.path() / "cache").string());
  }
  std::shared_ptr<const mcp_builtin::BuiltinServer> server() { return make_computer_controller_server(env_); }
  // Builds a new server for each call, so calls share only the folder on disk. The name must be a
  // registered tool; unknown names are tested with find directly.
  mcp_builtin::ToolOutcome call(const std::string& name, const Json& args) {
    static const Json meta = Json::object();
    // Keeps the server alive while route points into its tool table.
    const auto held = server();
    const auto* route = held->tools.find(name);
    EXPECT_NE(route, nullptr) << name;
    return route->handler(mcp_builtin::ToolCall{name, args, meta});
  }
  os::TempFolder dir_;
  os::MapEnvironment env_;
};

TEST_F(ServerTest, ToolsAndInstructionsHaveTheirFixedTexts) {
  auto s = server();
  EXPECT_EQ(s->name, "tovan-computercontroller");
  // Nothing else creates this folder in the fresh temporary directory, so building the server must
  // have done it.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "cache" / "tovan" / "computer_controller"));
  const auto tools = s->tools.list();
  ASSERT_EQ(tools.size(), 3u);
  // The order is part of the check, and the lengths are in code points. An edit that changes a
  // description's length needs a new number here.
  const std::pair<const char*, std::size_t> expected[] = {{"docx_tool", 702}, {"pdf_tool", 326}, {"xlsx_tool", 932}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& tool = tools[i];
    EXPECT_EQ(tool["name"], expected[i].first);
    EXPECT_EQ(tool.size(), 3u) << "only name, description and inputSchema";
    const std::string description = tool["description"];
    EXPECT_EQ(chars(description), expected[i].second) << expected[i].first;
    EXPECT_TRUE(description.starts_with("\n            ")) << expected[i].first;
    EXPECT_TRUE(description.ends_with("\n        ")) << expected[i].first;
  }
  EXPECT_EQ(chars(s->instructions), 962u);
  EXPECT_TRUE(s->instructions.ends_with("tasks.\n\n"));
}

TEST_F(ServerTest, AFileInTheCacheFoldersPlaceIsNoReasonToFail) {
  std::filesystem::create_directories(dir_.path() / "cache" / "tovan");
  // The parent folder must exist first, because ofstream creates no directories. The temporary
  // stream closes at the end of the statement, so the file is in place before the path is
  // resolved.
  std::ofstream(dir_.path() / "cache" / "tovan" / "computer_controller") << "in the way";
  EXPECT_EQ(resolve_cache_folder(env_), dir_.path() / "cache" / "tovan" / "computer_controller");
  auto s = server();
  EXPECT_EQ(s->tools.list().size(), 3u);
  // The PDF error shows that the handler still ran without a usable cache folder.
  auto out = call("pdf_tool", Json{{"path", "/nonexistent.pdf"}, {"operation", "extract_images"}});
  EXPECT_EQ(out.error().message, "Failed to open PDF file: IO error");
}

// Comparing dumped text pins the order of the keys as well as their values.
TEST(ToolSchemas, AreTheDocumentsTheModelIsShown) {
  EXPECT_EQ(pdf_tool_schema().dump(),
            R"({"type":"object","properties":{"path":{"type":"string","description":"Path to the PDF file"},)"
            R"("operation":{"$ref":"#/$defs/PdfOperation","description":"Operation to perform on the PDF"}},)"
            R"("required":["path","operation"],"title":"PdfToolParams","$schema":"https://json-schema.org/draft/2020-12/schema",)"
            R"("$defs":{"PdfOperation":{"oneOf":[{"type":"string","const":"extract_text","description":"Extract all text content from the PDF"},)"
            R"({"type":"string","const":"extract_images","description":"Extract and save embedded images to PNG files"}],)"
            R"("description":"Parameters for the pdf_tool\nEnum for operation parameter in pdf_tool"}}})");
  const auto& docx = docx_tool_schema();
  std::vector<std::string> keys, defs;
  for (const auto& [k, v] : docx.items()) keys.push_back(k);
  for (const auto& [k, v] : docx["$defs"].items()) defs.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "required", "description", "title", "$schema", "$defs"}));
  EXPECT_EQ(defs, (std::vector<std::string>{"DocxOperation", "DocxUpdateParams", "DocxUpdateMode", "DocxTextStyle", "TextAlignment"}));
  EXPECT_FALSE(docx["$defs"]["DocxUpdateParams"].contains("required"));
  // The delimiter j is needed because the text itself contains a parenthesis followed by a quote,
  // after "append", which would end a plain raw string.
  EXPECT_EQ(docx["$defs"]["DocxUpdateParams"]["properties"]["mode"].dump(),
            R"j({"$ref":"#/$defs/DocxUpdateMode","description":"Update mode (default: append)","default":"append"})j");
  EXPECT_EQ(xlsx_tool_schema()["properties"]["row"].dump(),
            R"({"type":["integer","null"],"format":"uint64","minimum":0,"description":"Row number for update_cell and get_cell operations"})");
  // Unlike row, this type does not admit null, which matches the refusal of a null case_sensitive
  // when arguments are decoded.
  EXPECT_EQ(xlsx_tool_schema()["properties"]["case_sensitive"].dump(),
            R"({"type":"boolean","description":"Whether search should be case-sensitive","default":false})");
}

TEST_F(ServerTest, ArgumentsThatDoNotDecodeAreRefusedBeforeTheToolRuns) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* message;
  };
  // With both fields absent, path is the one reported. 4294967296 is 2^32, one more than a u32 can
  // hold.
  const Case cases[] = {
      {"pdf_tool", R"({"path":"x.pdf"})", "missing field `operation`"},
      {"pdf_tool", R"({})", "missing field `path`"},
      {"docx_tool", R"({"path":"x","operation":"Extract_Text"})",
       "unknown variant `Extract_Text`, expected `extract_text` or `update_doc`"},
      {"xlsx_tool", R"({"path":"x","operation":"nope"})",
       "unknown variant `nope`, expected one of `list_worksheets`, `get_columns`, `get_range`, `find_text`, `update_cell`, `get_cell`, `save`"},
      {"xlsx_tool", R"({"path":"x","operation":"save","case_sensitive":null})", "invalid type: null, expected a boolean"},
      {"xlsx_tool", R"({"path":"x","operation":"get_cell","row":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"docx_tool", R"({"path":"x","operation":"update_doc","params":{"width":-1}})", "invalid value: integer `-1`, expected u32"},
      {"docx_tool", R"({"path":"x","operation":"update_doc","params":{"width":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    auto out = call(c.tool, Json::parse(c.arguments));
    ASSERT_FALSE(out) << c.arguments;
    // JSON-RPC's code for invalid params.
    EXPECT_EQ(out.error().code, -32602);
    EXPECT_EQ(out.error().message, std::string("failed to deserialize parameters: ") + c.message);
  }
  EXPECT_EQ(server()->tools.find("Pdf_Tool"), nullptr);

  // An unknown field and a null for another tool's field are ignored, so the call gets as far as
  // opening the file.
  const auto extra = Json::parse(R"({"path":"/nonexistent.pdf","operation":"extract_text","extra":1,"worksheet":null})");
  EXPECT_EQ(call("pdf_tool", extra).error().message, "Failed to open PDF file: IO error");
  // 18446744073709551615 is 2^64 - 1, the largest u64; it decodes, and the failure comes from the
  // file instead.
  const auto big = Json::parse(R"({"path":"/nonexistent.xlsx","operation":"get_cell","row":18446744073709551615,"col":1})");
  EXPECT_EQ(call("xlsx_tool", big).error().message, "Failed to read Excel file");
}

}  // namespace
}  // namespace tovan::computer_controller
