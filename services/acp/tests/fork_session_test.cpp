// "session/fork" over a real connection and store.
#include <tovan/base/json.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/session/session_manager.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

using conversation::Message;
using testing::parse;

// Each test starts with a stored source session and an initialized connection. Id 1 is used up by
// the initialize, so the tests number their requests from 2.
class ForkSessionTest : public testing::ServerFixture {
protected:
  std::string source;

  void SetUp() override {
    ServerFixture::SetUp();
    // The 8'000 given to the provider is the context limit that the fork's usage update later
    // reports as its size.
    server->execution_manager->set_default_provider(std::make_shared<provider_testing::ScriptedProvider>("scripted", 8'000));
    // A blank name, so that the copy's name can be checked with nothing before its mark.
    source = make_source(" ");
    connect();
    ASSERT_TRUE(ask(1, "initialize", parse(R"({"protocolVersion":1})")));
  }
  // Stores a chat session with a provider, a model and three messages created at 100, 200 and 300.
  // A fork's cut point is compared with these times, so they are set by hand instead of left to
  // the clock.
  std::string make_source(std::string name) {
    auto made = runtime.block_on(server->session_manager->create_session(folder.path(), std::move(name),
                                                                         session_record::SessionType::Acp, session_record::TovanMode::Chat)).value();
    auto update = server->session_manager->update_session(made.id).provider_name("scripted").model_config(
        provider::ModelConfig::for_model("m1"));
    EXPECT_TRUE(runtime.block_on(std::move(update).apply()));
    for (std::int64_t at : {100, 200, 300}) {
      Message m = Message::user().with_text("at " + std::to_string(at));
      m.created = at;
      EXPECT_TRUE(runtime.block_on(server->session_manager->add_message(made.id, m)));
    }
    return made.id;
  }
  // Loads the conversation along with the session, since the tests count its messages.
  session_record::Session stored(const std::string& id) {
    return runtime.block_on(server->session_manager->get_session(id, true)).value();
  }
  // Valid parameters: the folder exists and its path is absolute. A meta is added only if one is
  // given, so a fork without it copies everything.
  Json fork_params(std::optional<Json> meta = std::nullopt) {
    Json p{{"sessionId", source}, {"cwd", folder.path().string()}};
    if (meta) p["_meta"] = std::move(*meta);
    return p;
  }
};

TEST_F(ForkSessionTest, ACopyCutBeforeAPointAnswersBeforeItsUsage) {
  // The cut is exclusive: of the messages at 100, 200 and 300, a cut before 300 keeps the first
  // two, hence the count of 2 below.
  auto a = ask(2, "session/fork", fork_params(parse(R"({"conversationBefore":300})")));
  ASSERT_TRUE(a) << json::write(a.error().data.value_or(Json()));
  const std::string id = a->at("sessionId").get<std::string>();
  EXPECT_NE(id, source);
  // The mode comes from the source, which was created in chat mode.
  EXPECT_EQ(a->at("modes").at("currentModeId"), "chat");
  const auto& meta = a->at("_meta");
  EXPECT_EQ(meta.at("messageCount"), 2);
  EXPECT_EQ(meta.at("providerId"), "scripted");
  std::vector<std::string> keys;
  // Collected in the order received, because the position of the first and last key is part of
  // what is checked.
  for (const auto& [key, value] : meta.items()) keys.push_back(key);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "messageCount");
  EXPECT_EQ(keys.back(), "extensionResults");
  // The answer has to come first, since the client learns the new session's id from it. The usage
  // update follows, then the list of commands.
  auto usage = next();
  EXPECT_EQ(std::get<mcp::Notification>(usage).params->at("update").at("size"), 8000);
  auto commands = next();
  EXPECT_EQ(std::get<mcp::Notification>(commands).params->at("update").at("sessionUpdate"), "available_commands_update");

  const auto copy = stored(id);
  // The blank source name adds nothing, not even a space: the copy is called "(copy)", while
  // "notes" below becomes "notes (copy)".
  EXPECT_EQ(copy.name, "(copy)");
  ASSERT_TRUE(copy.conversation);
  EXPECT_EQ(copy.conversation->size(), 2U);
  // The cut applies to the copy; the source still has all three messages.
  EXPECT_EQ(stored(source).conversation->size(), 3U);
  EXPECT_TRUE(server->sessions->contains(id));

  // Forking the fork, whole: its name gains a second mark.
  const auto named = make_source("notes");
  // There is no `_meta` here, so all three messages are copied. The `mcpServers` value is a string
  // where a list would be expected, and the fork succeeds all the same.
  auto again = ask(3, "session/fork", Json{{"sessionId", named}, {"cwd", folder.path().string()}, {"mcpServers", "x"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(stored(again->at("sessionId").get<std::string>()).name, "notes (copy)");
  EXPECT_EQ(stored(again->at("sessionId").get<std::string>()).conversation->size(), 3U);
}

TEST_F(ForkSessionTest, RefusalsCreateNothing) {
  // The number of stored sessions before the refusals. It is compared again at the end, so a
  // request that failed only after creating its copy would be noticed.
  const auto before = runtime.block_on(server->session_manager->list_sessions_by_types({session_record::SessionType::Acp}))->size();
  // The cut point must be a JSON integer: digits in a string, a fraction and a boolean get the
  // same message. The last two rows fail on the directory, one for being relative and one for not
  // existing.
  const std::pair<Json, Json> cases[] = {
      {fork_params(parse(R"({"conversationBefore":"1700000000"})")), Json("conversationBefore must be an integer timestamp")},
      {fork_params(parse(R"({"conversationBefore":1.5})")), Json("conversationBefore must be an integer timestamp")},
      {fork_params(parse(R"({"conversationBefore":true})")), Json("conversationBefore must be an integer timestamp")},
      {Json{{"sessionId", source}, {"cwd", "relative/path"}}, Json("cwd must be an absolute path")},
      {Json{{"sessionId", source}, {"cwd", (folder.path() / "gone").string()}}, Json("invalid directory path")},
  };
  int n = 10;
  for (const auto& [params, data] : cases) {
    auto a = ask(n++, "session/fork", params);
    ASSERT_FALSE(a) << json::write(params);
    EXPECT_EQ(a.error().code, -32602);
    EXPECT_EQ(a.error().data, data) << json::write(params);
  }
  auto unknown = ask(n++, "session/fork", Json{{"sessionId", "nope"}, {"cwd", folder.path().string()}});
  ASSERT_FALSE(unknown);
  // An unknown source session is an internal error, unlike the bad parameters above, which give
  // -32602.
  EXPECT_EQ(unknown.error().code, -32603);
  auto no_cwd = ask(n++, "session/fork", Json{{"sessionId", source}});
  ASSERT_FALSE(no_cwd);
  // A missing `cwd` is refused by the decoder, so the data is an object with an "error" text, not
  // the plain string of the cases above.
  EXPECT_NE(no_cwd.error().data->at("error").get<std::string>().find("cwd"), std::string::npos);
  EXPECT_EQ(runtime.block_on(server->session_manager->list_sessions_by_types({session_record::SessionType::Acp}))->size(), before);
}

}  // namespace
}  // namespace tovan::acp::server
