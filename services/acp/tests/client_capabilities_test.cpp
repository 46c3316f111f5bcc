// What "initialize" records on the server agent, read back from its cells.
#include <tovan/acp/client_capabilities.hpp>
#include <tovan/acp_protocol/params.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

using testing::parse;

// The text has to decode into a request; `.value()` offers no fallback, so these helpers suit
// valid requests only.
acp_protocol::InitializeRequest request_of(std::string_view text) {
  std::optional<Json> params = parse(text);
  return acp_protocol::decode_params<acp_protocol::InitializeRequest>(params).value();
}

class InitializeCellsTest : public testing::ServerFixture {
protected:
  // Calls the agent directly and blocks until the coroutine is done, so its cells can be read as
  // soon as this returns.
  acp_protocol::InitializeResponse initialize(AcpServerAgent& s, std::string_view text) {
    return runtime.block_on(s.initialize(request_of(text)));
  }
};

// Follows the program's own meta from request text to cells. A meta that decodes sets its flags;
// one that doesn't leaves all three flags false and no extensions, even where some of its keys
// were well formed.
TEST_F(InitializeCellsTest, ProgramOwnMetaSwitchesItsFlagsOrIsDroppedWhole) {
  struct Case {
    std::string_view meta;  // the "_meta" of clientCapabilities
    bool custom, recipe, label;
    // nullopt means no extensions were recorded, while an empty map means the client sent an empty
    // object. The rows keep the two apart.
    std::optional<std::map<std::string, Json>> extensions;
  };
  using Map = std::map<std::string, Json>;
  // The array rows give the members by position: `[null,true,false,true]` sets custom
  // notifications from index 1, recipe requests from index 2 and label enrichment from index 3,
  // with index 0 standing for the host capabilities. A shorter array leaves the rest off, and a
  // fifth element drops the whole meta. An extension whose value is not an object, as in
  // `{"x":1}`, does the same, so `customNotifications` beside it reads false.
  const Case cases[] = {
      {R"({"tovan":{"toolCallLabelEnrichment":true}})", false, false, true, std::nullopt},
      // One key of the wrong type drops the whole meta.
      {R"({"tovan":{"customNotifications":"yes","toolCallLabelEnrichment":true}})", false, false, false, std::nullopt},
      {R"({"tovan":{"customNotifications":null}})", false, false, false, std::nullopt},
      {R"({"tovan":null})", false, false, false, std::nullopt},
      {R"({"other":1})", false, false, false, std::nullopt},
      {R"({"tovan":[null,true,false,true]})", true, false, true, std::nullopt},
      {R"({"tovan":[null,true,false,true,false]})", false, false, false, std::nullopt},
      {R"({"tovan":[null,true]})", true, false, false, std::nullopt},
      {R"({"tovan":{"mcpHostCapabilities":{"extensions":{}}}})", false, false, false, Map{}},
      {R"({"tovan":{"mcpHostCapabilities":{"extensions":null}}})", false, false, false, std::nullopt},
      {R"({"tovan":{"mcpHostCapabilities":{}}})", false, false, false, std::nullopt},
      {R"({"tovan":{"customNotifications":true,"mcpHostCapabilities":{"extensions":{"x":1}}}})", false, false, false,
       std::nullopt},
      {R"({"tovan":{"recipeParameterRequests":true,"mcpHostCapabilities":[{"b":{"k":1},"a":{}}]}})", false, true,
       false, Map{{"a", Json::object()}, {"b", parse(R"({"k":1})")}}},
      {R"({"tovan":{"mcpHostCapabilities":[{}, {}]}})", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta);
    // Each row needs a new server, because the cells keep what the first initialize put in them.
    auto s = make_server();
    // The row's meta is spliced in as raw JSON text, which lets a row hold null, an array or a
    // wrongly typed value.
    initialize(*s, std::string(R"({"protocolVersion":1,"clientInfo":{"name":"ed","version":"3"},)"
                               R"("clientCapabilities":{"_meta":)") +
                       std::string(c.meta) + "}}");
    // The fallback is true, so a row that expects false also shows that the cell was set: an unset
    // cell would read true and fail.
    EXPECT_EQ(s->client_custom_notifications.get_or(true), c.custom);
    EXPECT_EQ(s->client_recipe_parameter_requests.get_or(true), c.recipe);
    EXPECT_EQ(s->client_tool_call_label_enrichment.get_or(true), c.label);
    // Checked with ASSERT because the next line dereferences the cell's content.
    ASSERT_TRUE(s->client_mcp_host_info.is_set());
    const auto& host = *s->client_mcp_host_info.get();
    EXPECT_EQ(host.client_name, "ed");  // recorded whatever became of the meta
    EXPECT_EQ(host.client_version, "3");
    EXPECT_EQ(host.extensions, c.extensions);
  }
}

// Checks where each standard capability is read from. Offering only `url` elicitation does not
// count as form support. The login shell flag is taken from the request's own `_meta`, so the same
// key under `clientCapabilities` has no effect, and the string "true" is not accepted for the
// boolean.
TEST_F(InitializeCellsTest, StandardCapabilitiesAndTheLoginShellFlag) {
  struct Case {
    std::string_view params;
    bool form, login_shell, terminal, read_files;
  };
  const Case cases[] = {
      {R"({"protocolVersion":1,"clientCapabilities":{"elicitation":{"url":{}}}})", false, false, false, false},
      {R"({"protocolVersion":1,"clientCapabilities":{"elicitation":{"form":{}}}})", true, false, false, false},
      {R"({"protocolVersion":1,"_meta":{"tovan/useLoginShellPath":true}})", false, true, false, false},
      {R"({"protocolVersion":1,"_meta":{"tovan/useLoginShellPath":"true"}})", false, false, false, false},
      {R"({"protocolVersion":1,"clientCapabilities":{"_meta":{"tovan/useLoginShellPath":true}}})", false, false,
       false, false},
      {R"({"protocolVersion":1,"clientCapabilities":{"terminal":true,"fs":{"readTextFile":true}}})", false, false,
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto s = make_server();
    initialize(*s, c.params);
    // The fallback is the opposite of the expected value, so an unset cell fails in every row,
    // whether it expects true or false.
    EXPECT_EQ(s->client_form_elicitation.get_or(!c.form), c.form);
    // First that a value was recorded at all, then what it is: after initialize an absent flag is
    // a recorded false, not an empty cell.
    ASSERT_TRUE(s->use_login_shell_path.value());
    EXPECT_EQ(*s->use_login_shell_path.value(), c.login_shell);
    EXPECT_EQ(s->client_terminal_capability.get_or(!c.terminal), c.terminal);
    ASSERT_TRUE(s->client_fs_capability.is_set());
    EXPECT_EQ(s->client_fs_capability.get()->read_text_file, c.read_files);
  }
}

// Cells are written once. Before any request they are unset, and a later initialize is still
// answered but changes none of those read here.
TEST_F(InitializeCellsTest, BeforeInitializeEverythingIsOffAndTheFirstOneFixesTheCells) {
  EXPECT_FALSE(server->client_terminal_capability.get_or(false));
  EXPECT_FALSE(server->client_custom_notifications.get_or(false));
  EXPECT_FALSE(server->use_login_shell_path.value());
  EXPECT_FALSE(server->client_mcp_host_info.is_set());
  EXPECT_FALSE(server->client_fs_capability.is_set());

  auto first = initialize(*server, R"({"protocolVersion":1,"clientCapabilities":{"terminal":true}})");
  // Differs from the first request in version, client info and terminal support, so a cell that
  // took a second value would show it.
  auto second = initialize(*server, R"({"protocolVersion":7,"clientInfo":{"name":"other","version":"1"},
                                        "clientCapabilities":{"terminal":false}})");
  EXPECT_EQ(first.protocol_version, 1);
  // The answer follows the second request's version even though the cells stay as the first one
  // left them.
  EXPECT_EQ(second.protocol_version, 7);
  EXPECT_TRUE(server->client_terminal_capability.get_or(false));
  // The first request had no client info; the second's is not taken.
  EXPECT_EQ(server->client_mcp_host_info.get()->client_name, std::nullopt);
  EXPECT_EQ(server->client_mcp_host_info.get()->extensions, std::nullopt);
}

}  // namespace
}  // namespace tovan::acp::server
