/*
 * Lists and fetches prompts through an agent whose manager holds two scripted clients, one that
 * answers and one whose listing fails. A fetch by name first lists prompts to find the extension
 * that offers it, then asks that client, so one successful fetch makes two calls on it. The
 * clients record the session ids, names and arguments they receive, and the tests read those
 * records to see which calls were made. The clients must be registered before the agent is used,
 * which the fixture's constructor takes care of.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/extension_manager/extension_manager.hpp>

namespace tovan::agent {
namespace {

using extension_manager::ServiceError;
using extension_manager::ServiceResult;

// The name is moved into the field first, so the JSON value has to be built from p.name; the
// parameter is already emptied by then. "draft" gives the value {"name": "draft"}.
mcp::Prompt prompt(std::string name) {
  mcp::Prompt p;
  p.name = std::move(name);
  p.value = Json{{"name", p.name}};
  return p;
}

// Offers one page of prompts (with a second page behind a cursor), answers fetches with a
// scripted result and records what it was asked.
class PromptSource : public extension_manager::McpClientTrait {
public:
  explicit PromptSource(std::vector<std::string> first_page, std::vector<std::string> second_page = {})
      : first_(std::move(first_page)), second_(std::move(second_page)) {}

  // Returned unchanged by each get_prompt call. A test sets it to a result or an error before
  // fetching; left alone, it is an empty success.
  ServiceResult<mcp::GetPromptResult> fetch_answer = mcp::GetPromptResult{};
  std::vector<std::string> fetched;  // prompt names
  // Listings and fetches both append here in call order, so the length counts the calls of both
  // kinds.
  std::vector<std::string> sessions;
  Json last_arguments;

  async::Task<ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                              async::CancellationToken) override {
    co_return mcp::ListToolsResult{};
  }
  async::Task<ServiceResult<mcp::CallToolResult>> call_tool(const extension_manager::ToolInvocationContext&,
                                                            std::string, std::optional<Json>,
                                                            async::CancellationToken) override {
    co_return mcp::CallToolResult{};
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  async::Task<ServiceResult<mcp::ListPromptsResult>> list_prompts(std::string session_id,
                                                                  std::optional<std::string> cursor,
                                                                  async::CancellationToken) override {
    sessions.push_back(session_id);
    mcp::ListPromptsResult page;
    // Only the presence of a cursor matters, not its text: without one the first page is served,
    // with one the second.
    for (const auto& name : cursor ? second_ : first_) page.prompts.push_back(prompt(name));
    // The cursor is given only on the first page, and only if a second page has names, so a caller
    // that follows cursors stops after two calls.
    if (!cursor && !second_.empty()) page.next_cursor = "2";
    co_return page;
  }
  async::Task<ServiceResult<mcp::GetPromptResult>> get_prompt(std::string session_id, std::string name,
                                                              Json arguments, async::CancellationToken) override {
    sessions.push_back(session_id);
    fetched.push_back(name);
    last_arguments = std::move(arguments);
    co_return fetch_answer;
  }

private:
  std::vector<std::string> first_;
  std::vector<std::string> second_;
};

// A source that keeps the default prompt operations: its listing fails.
class NoPrompts : public PromptSource {
public:
  NoPrompts() : PromptSource({}) {}
  async::Task<ServiceResult<mcp::ListPromptsResult>> list_prompts(std::string session_id,
                                                                  std::optional<std::string> cursor,
                                                                  async::CancellationToken token) override {
    // The qualified call skips the override in PromptSource and reaches the trait's own version.
    // An unqualified call would recurse into this method.
    co_return co_await McpClientTrait::list_prompts(std::move(session_id), std::move(cursor), std::move(token));
  }
};

// Members are initialised in declaration order before the constructor body runs, so the runtime,
// manager and clients exist when the extensions are added. The agent comes last because it is
// built on that manager; destruction runs the other way round, with the runtime going last.
class ExtensionPrompts : public ::testing::Test {
protected:
  ExtensionPrompts() {
    runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "Writer", .cmd = "c"}, writer));
    runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "broken", .cmd = "c"}, broken));
    agent = Agent::create({.extensions = extensions, .session_naming_disabled = true});
  }

  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  std::shared_ptr<extension_manager::ExtensionManager> extensions = extension_manager::ExtensionManager::create();
  std::shared_ptr<PromptSource> writer = std::make_shared<PromptSource>(std::vector<std::string>{"draft", "Review"},
                                                                        std::vector<std::string>{"later"});
  std::shared_ptr<NoPrompts> broken = std::make_shared<NoPrompts>();
  std::shared_ptr<Agent> agent;
};

TEST_F(ExtensionPrompts, ListingHoldsTheFirstPageOfEveryExtensionThatAnswers) {
  // The failed listing of "broken" is left out of the map and does not fail the whole call.
  auto listing = runtime.block_on(agent->list_extension_prompts("s1"));
  ASSERT_EQ(listing.size(), 1u);
  // The extension was added as "Writer", but its key in the listing is lower case.
  ASSERT_TRUE(listing.contains("writer"));
  std::vector<std::string> names;
  for (const auto& p : listing.at("writer")) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"draft", "Review"}));
  // A single recorded session means a single listing call: the cursor was not followed, which is
  // why "later" is absent from the names.
  EXPECT_EQ(writer->sessions, std::vector<std::string>{"s1"});

  auto empty = Agent::create({.extensions = extension_manager::ExtensionManager::create(),
                              .session_naming_disabled = true});
  EXPECT_TRUE(runtime.block_on(empty->list_extension_prompts("s1")).empty());
}

TEST_F(ExtensionPrompts, FetchGoesToTheOfferingExtensionWithTheArguments) {
  mcp::GetPromptResult answer;
  answer.description = "a draft";
  answer.messages.push_back({"user", Json{{"type", "text"}, {"text", "write it"}}});
  writer->fetch_answer = answer;

  const Json arguments{{"topic", "cats"}};
  // The first "s2" recorded below comes from the listing that finds the owner of "draft", the
  // second from the fetch itself.
  auto fetched = runtime.block_on(agent->get_prompt("s2", "draft", arguments));
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(fetched->description, "a draft");
  ASSERT_EQ(fetched->messages.size(), 1u);
  EXPECT_EQ(fetched->messages[0].content["text"], "write it");
  EXPECT_EQ(writer->fetched, std::vector<std::string>{"draft"});
  EXPECT_EQ(writer->last_arguments, arguments);
  EXPECT_EQ(writer->sessions, (std::vector<std::string>{"s2", "s2"}));
}

TEST_F(ExtensionPrompts, UnknownNamesFailWithoutAFetch) {
  // Names match exactly, and a prompt of a later page is never seen.
  for (const char* name : {"review", "later", "missing"}) {
    // "review" differs from the offered "Review" only by case, "later" sits behind the cursor, and
    // "missing" is offered by neither client; all three end in the same error.
    auto fetched = runtime.block_on(agent->get_prompt("s", name, Json::object()));
    ASSERT_FALSE(fetched) << name;
    EXPECT_EQ(fetched.error().display(), std::string("Prompt '") + name + "' not found");
  }
  EXPECT_TRUE(writer->fetched.empty());
  EXPECT_TRUE(broken->fetched.empty());
}

TEST_F(ExtensionPrompts, AFailedFetchCarriesBothPrefixes) {
  // Only the fetch is scripted to fail. The listing before it still works, so the error comes from
  // the second step and not from the lookup.
  writer->fetch_answer = std::unexpected(ServiceError::transport_closed());
  auto fetched = runtime.block_on(agent->get_prompt("s", "Review", Json::object()));
  ASSERT_FALSE(fetched);
  // The prefix is expected twice, followed by the client's own text. Adding or dropping one layer
  // of wrapping changes this message.
  EXPECT_EQ(fetched.error().display(),
            "Failed to get prompt: Failed to get prompt: " + ServiceError::transport_closed().display());
  // One recorded fetch means that the failed call is not repeated.
  EXPECT_EQ(writer->fetched, std::vector<std::string>{"Review"});
}

}  // namespace
}  // namespace tovan::agent
