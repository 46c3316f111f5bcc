/*
 * Checks how a session gets its title by running the naming coroutine to its end against a
 * scripted in-memory provider and a store on disk or in memory as the fixture opens it. Tests
 * prepare a session through the store, since its messages, recipe, type and user-given name decide
 * whether the provider is asked at all. Provider flags and the answer must be set before the call
 * that should see them; afterwards the returned update, the sessions row and the recorded request
 * are compared. The final test needs no session and feeds text straight to the two helpers that
 * clean an answer.
 */
#include "tovan/session/session_naming.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::session::testing {
namespace {

using naming::extract_title;
using naming::strip_tags;

// One object plays both the provider and its agent session, so agent_session() can hand out this
// and nothing else has to be kept alive. Its fields are script and record in one: tests write
// skip, own_tools and answer before a call and read calls and the last_ fields after it.
class FakeProvider final : public provider::Provider, public provider::AgentSession {
public:
  std::string name = "fake";
  bool skip = false;
  bool own_tools = false;
  std::string answer = "Refund timeout fix";
  int calls = 0;
  std::string last_system;
  std::string last_prompt;
  std::optional<provider::ThinkingEffort> last_effort;
  session_context::SessionId last_session;

  std::string_view get_name() const override { return name; }
  provider::AgentSession* agent_session() override { return this; }
  bool skip_stream_retry() const override { return skip; }
  bool runs_own_tools() const override { return own_tools; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig&, std::string, std::vector<conversation::Message>, std::vector<provider::ToolDefinition>) override {
    // Streaming fails, so a title can only come from complete().
    co_return std::unexpected(provider::ProviderError::not_implemented("stream"));
  }
  async::Task<provider::ProviderResult<provider::CompletedMessage>> complete(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition>) override {
    ++calls;
    last_system = system;
    // at(0) throws on an empty list, so a request without messages cannot pass unnoticed.
    last_prompt = messages.at(0).as_concat_text();
    last_effort = config.thinking_effort();
    // Read inside the coroutine body, so it records which session id is current while the provider
    // call runs.
    last_session = session_context::current_session_id();
    provider::CompletedMessage out;
    out.message = conversation::Message::assistant().with_text(answer);
    co_return out;
  }
};

class NamingTest : public StoreTest {
public:
  void SetUp() override {
    StoreTest::SetUp();
    // The base fixture must be set up first, as it opens the store. The manager then takes that
    // store, and store_ is pointed at the manager's storage so that the fixture's writes and the
    // naming code share one storage.
    manager.emplace(open_store());
    store_ = manager->storage();
    provider = std::make_shared<FakeProvider>();
  }
  // Blocks until naming ends, which keeps the local options alive for the whole coroutine. The
  // result has three outcomes: an error, a value holding nullopt when no name is due, and a value
  // holding the update. That is why tests check both r and *r.
  Result<std::optional<SessionNameUpdate>> name(const std::string& id) {
    naming::NamingOptions options;
    options.default_model_config = [](std::string_view) -> Result<provider::ModelConfig> {
      return provider::ModelConfig::for_model("configured");
    };
    return runtime.block_on(naming::generate_session_name(*manager, id, provider, options));
  }
  void user_says(const session_record::Session& s, const std::string& text) {
    // ASSERT_TRUE leaves only this helper, so the calling test goes on after a failed insert. All
    // messages share the time 10, which leaves their order to the order of insertion.
    ASSERT_TRUE(store().add_message(s.id, text_message(text, 10)));
  }
  // Without a WHERE clause this is meaningful only while the table holds one session.
  std::string stored_name() { return query("SELECT name FROM sessions"); }

  // Members are destroyed in reverse order, so the runtime outlives the manager and the provider.
  async::Runtime runtime;
  std::optional<SessionManager> manager;
  std::shared_ptr<FakeProvider> provider;
};

TEST_F(NamingTest, AsksTheProviderWhileTheSessionIsYoung) {
  auto s = make_session();
  user_says(s, "open the payments repo");
  auto r = name(s.id);
  ASSERT_TRUE(r && *r) << (r ? "none" : r.error().message);
  EXPECT_EQ((*r)->name, "Refund timeout fix");
  EXPECT_FALSE((*r)->user_set_name);
  EXPECT_EQ((*r)->message_count, 1);
  EXPECT_EQ(stored_name(), "Refund timeout fix");
  EXPECT_EQ(provider->last_effort, provider::ThinkingEffort::Off);
  // The test never makes a session current itself; naming has to do so around the provider call.
  EXPECT_EQ(provider->last_session, s.id);
  EXPECT_TRUE(provider->last_system.starts_with("Generate a short title (four words or less)"));
  EXPECT_EQ(provider->last_prompt,
            "---BEGIN HINTS (optional signals like the working folder; use them only when they match the subject of "
            "the messages)---\nworking folder: /work/project\n---END HINTS---\n\n---BEGIN USER MESSAGES---\nopen the "
            "payments repo\n---END USER MESSAGES---\n\nGenerate a short title for the above messages.");
  for (int i = 0; i < 4; ++i) {
    user_says(s, "more " + std::to_string(i));
  }
  // A changed answer would show if the provider were asked again.
  provider->answer = "Later name";
  EXPECT_EQ(name(s.id).value(), std::nullopt);  // five counted messages: no longer named
  EXPECT_EQ(provider->calls, 1);
}

TEST_F(NamingTest, OnlyTheFirstThreeMessagesReachThePrompt) {
  auto s = make_session();
  ASSERT_TRUE(store().apply_update(SessionUpdateBuilder(nullptr, s.id).working_dir("/").fields()));
  for (const char* t : {"one", "two", "three"}) {
    user_says(s, t);
  }
  // This fourth row must neither appear in the prompt nor count: if it counted, the session would
  // be past the limit of three and the provider would not be asked.
  auto hidden = text_message("hidden", 11);
  hidden.metadata.user_visible = false;
  ASSERT_TRUE(store().add_message(s.id, hidden));
  ASSERT_TRUE(name(s.id));
  EXPECT_EQ(provider->last_prompt,
            "---BEGIN HINTS (optional signals like the working folder; use them only when they match the subject of "
            "the messages)---\nworking folder: /\n---END HINTS---\n\n"
            "---BEGIN USER MESSAGES---\none\ntwo\nthree\n---END USER MESSAGES---\n\n"
            "Generate a short title for the above messages.");
  user_says(s, "four");
  EXPECT_EQ(name(s.id).value(), std::nullopt);
}

TEST_F(NamingTest, ProvidersThatSkipRetriesNameOnlyAtTheFirstMessage) {
  provider->skip = true;
  auto s = make_session();
  // No message yet gives success without a name, not an error.
  auto none = name(s.id);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  user_says(s, "first");
  EXPECT_TRUE(name(s.id).value());
  user_says(s, "second");
  EXPECT_EQ(name(s.id).value(), std::nullopt);
}

TEST_F(NamingTest, UserNamesScheduledSessionsAndRecipes) {
  auto mine = make_session();
  // The message makes the session due for a title, so the user's own name is what holds it back.
  user_says(mine, "x");
  ASSERT_TRUE(store().apply_update(SessionUpdateBuilder(nullptr, mine.id).user_provided_name("Mine").fields()));
  EXPECT_EQ(name(mine.id).value(), std::nullopt);
  auto scheduled = make_session("", session_record::SessionType::Scheduled);
  EXPECT_EQ(name(scheduled.id).value(), std::nullopt);
  EXPECT_EQ(provider->calls, 0);

  auto recipe = make_session();
  ASSERT_TRUE(store().apply_update(SessionUpdateBuilder(nullptr, recipe.id).recipe(Json{{"title", "  Weekly report "}}).fields()));
  // No message is stored here: the recipe title alone supplies the name, trimmed at both ends.
  auto named = name(recipe.id);
  ASSERT_TRUE(named && *named);
  EXPECT_EQ((*named)->name, "Weekly report");
  EXPECT_EQ(name(recipe.id).value(), std::nullopt);  // already equal
  auto blank = make_session("kept");
  // A title that trims to nothing gives no update, and the provider is not asked in its place.
  ASSERT_TRUE(store().apply_update(SessionUpdateBuilder(nullptr, blank.id).recipe(Json{{"title", " "}}).fields()));
  EXPECT_EQ(name(blank.id).value(), std::nullopt);
  EXPECT_EQ(provider->calls, 0);
}

TEST_F(NamingTest, ProvidersRunningTheirOwnToolsGetTheFirstWords) {
  provider->own_tools = true;
  auto s = make_session();
  user_says(s, "  please refactor the payment module today ");
  auto r = name(s.id);
  ASSERT_TRUE(r && *r);
  // Four of the six words are kept, after the leading spaces are dropped.
  EXPECT_EQ((*r)->name, "please refactor the payment");
  EXPECT_EQ(provider->calls, 0);
  auto empty = make_session();
  // Blank text has no first words, so a fixed title takes their place.
  user_says(empty, "   ");
  EXPECT_EQ(name(empty.id).value()->name, "Simple task");
}

TEST_F(NamingTest, AnswersAreCleanedIntoTitles) {
  auto s = make_session("old");
  user_says(s, "x");
  provider->answer = "<think>\nlong reasoning\n</think>\n  Payments   refund\nfix ";
  EXPECT_EQ(name(s.id).value()->name, "Payments refund fix");
  // An empty answer still returns an update with an empty name, while the row keeps its earlier
  // title. The returned name is therefore not proof of what is stored.
  provider->answer = "";
  auto empty = name(s.id);
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ((*empty)->name, "");
  EXPECT_EQ(stored_name(), "Payments refund fix");
  // The limit is 100 characters including the dots: 97 letters plus three.
  provider->answer = std::string(150, 'a');
  EXPECT_EQ(name(s.id).value()->name, std::string(97, 'a') + "...");
}

TEST_F(NamingTest, FailuresAreReturned) {
  EXPECT_EQ(name("missing").error().message, "Session not found");
  auto s = make_session();
  naming::NamingOptions options;
  // The session has no messages, yet the error comes back, so the model config is looked up before
  // that matters.
  options.default_model_config = [](std::string_view) -> Result<provider::ModelConfig> {
    return fail(ErrorKind::config, "Configuration value not found: TOVAN_MODEL");
  };
  auto r = runtime.block_on(naming::generate_session_name(*manager, s.id, provider, options));
  EXPECT_EQ(r.error().message, "Configuration value not found: TOVAN_MODEL");
}

TEST(TitleTest, StripTagsAndExtractTitle) {
  // A leftover opening tag pairs with the next closing tag of any name.
  EXPECT_EQ(strip_tags("<a>x</b> keep <br/> this</i>"), " keep ");
  // The pair runs from <b> to </x> and takes "c d " with it. The later </b> has no partner left
  // and goes alone, leaving "a " and " e".
  EXPECT_EQ(strip_tags("a <b>c d </x> e</b>"), "a  e");
  EXPECT_EQ(strip_tags("<think>\nmulti\nline</think>Title"), "Title");
  // A tag needs a letter right after "<" or "</" and a ">" further on, so "<1>", "</ b>" and
  // "<open" stay as plain text.
  const std::vector<std::pair<std::string, std::string>> tags{
      {"<a>one</a><b>two</b>rest", "rest"},
      {"x <a href=\"u\">y</a> z", "x  z"},
      {"<a b=\"x>y\">z</a>w", "w"},           // the opening tag ends at its first '>'
      {"<a> never closed", " never closed"},  // no pair: the tag goes on its own
      {"<a>x</b >", "x"},                     // "</b >" closes nothing, but is a tag
      {"<a>x</b1_>y", "y"},
      {"1 < 2 and 3 > 2, </ b>, <1>", "1 < 2 and 3 > 2, </ b>, <1>"},
      {"a </b c>", "a "},
      {"<open", "<open"},
      {"", ""},
  };
  for (const auto& [in, out] : tags) EXPECT_EQ(strip_tags(in), out) << in;
  // A long thought before the title costs a pass over it, never the stack.
  const std::string thought(400'000, 'x');
  EXPECT_EQ(strip_tags("<think>" + thought + "</think>Refund timeout fix"), "Refund timeout fix");
  EXPECT_EQ(strip_tags("<think>" + thought), thought);
  // None of the 100,000 openings has a ">". A search to the end of the text from each of them
  // would take about 15 billion steps over these 300,000 characters, so a lookup that fails once
  // must not be repeated.
  const std::string openings = [] {
    std::string s;
    for (int i = 0; i < 100'000; ++i) s += "<a ";
    return s;
  }();
  EXPECT_EQ(strip_tags(openings), openings);
  // Short text passes unchanged. In longer text a quoted span of several words is preferred, while
  // apostrophes inside words open no span and a single quoted word is not enough. Without a usable
  // span the last line that is not blank is taken, trimmed.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Short answer", "Short answer"},
      {"I think it's best called \"Payment retry logic\" or maybe 'Refund timeout handling' overall", 
       "Refund timeout handling"},
      {"Here is a title that is long enough but has no quoted span in it at all", 
       "Here is a title that is long enough but has no quoted span in it at all"},
      {"don't won't can't shouldn't wouldn't isn't aren't wasn't weren't", 
       "don't won't can't shouldn't wouldn't isn't aren't wasn't weren't"},
      {"\"Leading quoted words\" then many more words follow after it here", "Leading quoted words"},
      {"a first line of several words here\n  the last line \r\n\n", "the last line"},
      {"one two three four five six seven eight nine 'single' \"unterminated span here", 
       "one two three four five six seven eight nine 'single' \"unterminated span here"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(extract_title(in), out) << in;
  }
}

}  // namespace
}  // namespace tovan::session::testing
