/*
 * Tests the path an answer takes through the confirmation handler: session check, then the
 * provider, then the router's waiting call, then the coordinator's recorded state. The fixture
 * wires a real coordinator and router to fake callbacks, which note what was offered and stored.
 * Each test registers a request with the router, the coordinator, both or neither, and checks
 * which of them received the answer.
 */
#include "tovan/tool_pipeline/confirmation_handler.hpp"

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"

namespace tovan::tool_pipeline {
namespace {

class Handler : public ::testing::Test {
public:
  Handler() {
    ConfirmationHandlerParts parts;
    // The coordinator and router have default initializers, so they already exist when this body
    // runs. The tests keep their own shared references and can register requests behind the
    // handler's back.
    parts.coordinator = coordinator;
    parts.router = router;
    // The lambdas are not coroutines themselves. They pass this and the arguments to static
    // coroutines, whose parameters live in the coroutine frame, so nothing depends on a lambda's
    // captures after it returns.
    parts.check_session = [this](std::string id) { return check(this, std::move(id)); };
    parts.offer_to_provider = [this](std::string id, PermissionConfirmation c) { return offer(this, std::move(id), c); };
    parts.record_in_conversation = [this](std::string s, std::string r, Permission p) {
      return record(this, std::move(s), std::move(r), p);
    };
    handler = std::make_unique<ConfirmationHandler>(std::move(parts));
  }

  static async::Task<Result<>> check(Handler* self, std::string id) {
    if (id != "s") co_return std::unexpected(Error("Session not found"));
    co_return Result<>{};
    (void)self;
  }
  static async::Task<bool> offer(Handler* self, std::string id, PermissionConfirmation c) {
    self->offered.push_back(id);
    // The fake provider accepts just the id named in provider_takes, and only for confirmations
    // that come from a tool.
    co_return self->provider_takes == id && c.origin == ConfirmationOrigin::Tool;
  }
  static async::Task<Result<>> record(Handler* self, std::string, std::string request, Permission p) {
    self->stored.emplace_back(request, p);
    co_return Result<>{};
  }

  Result<> answer(std::string request, Permission p, std::string session = "s") {
    return rt.block_on(handler->handle_confirmation(std::move(session), std::move(request), p));
  }

  // Declared first and so destroyed last, after the handler and the channels that may still use
  // it.
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<ToolConfirmationCoordinator> coordinator = std::make_shared<ToolConfirmationCoordinator>();
  std::shared_ptr<ToolConfirmationRouter> router = std::make_shared<ToolConfirmationRouter>();
  std::unique_ptr<ConfirmationHandler> handler;
  std::string provider_takes;
  std::vector<std::string> offered;
  std::vector<std::pair<std::string, Permission>> stored;
};

TEST_F(Handler, UnknownRequestsAndSessionsFail) {
  EXPECT_EQ(answer("r1", Permission::AllowOnce).error().message(),
            "unknown or stale tool confirmation request r1 for session s");
  // The same request id gives a different error here, which shows that the session is checked
  // before the request is looked up.
  EXPECT_EQ(answer("r1", Permission::AllowOnce, "nope").error().message(), "Session not found");
  EXPECT_TRUE(stored.empty());
}

TEST_F(Handler, AWaitingToolCallGetsTheAnswerUnmappedAndARegisteredIdIsForwarded) {
  auto rx = rt.block_on(router->register_request("s", "r1"));
  // Known to both sides: the router delivers the answer, and the coordinator remembers that it was
  // passed on.
  coordinator->session_state("s")->register_request("r1");
  ASSERT_TRUE(answer("r1", Permission::Cancel));
  auto got = rt.block_on(rx.receive());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->permission, Permission::Cancel) << "cancel stays cancel for a waiting call";
  EXPECT_EQ(coordinator->session_state("s")->decision_of("r1"), ConfirmationState::forwarded());
  // The second answer is refused before the provider is offered it, which is why offered holds a
  // single entry below.
  EXPECT_EQ(answer("r1", Permission::AllowOnce).error().message(), "tool confirmation request was already answered");
  EXPECT_EQ(offered, std::vector<std::string>{"r1"}) << "the provider is offered first";
}

TEST_F(Handler, AProviderThatTakesTheAnswerWinsOverTheRouter) {
  auto rx = rt.block_on(router->register_request("s", "p1"));
  provider_takes = "p1";
  // Succeeds although the coordinator never heard of p1, so an answer the provider takes needs no
  // registration there.
  ASSERT_TRUE(answer("p1", Permission::AllowOnce));
  EXPECT_FALSE(rx.try_receive().has_value()) << "the router's waiter saw nothing";
}

TEST_F(Handler, StateMachineAnswersAreRecordedOnceWithCancelAsDenyOnce) {
  // Registered with the coordinator alone, so neither the provider nor the router takes the answer
  // and it has to be recorded.
  coordinator->session_state("s")->register_request("m1");
  ASSERT_TRUE(answer("m1", Permission::Cancel));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], (std::pair<std::string, Permission>{"m1", Permission::DenyOnce}));
  EXPECT_EQ(coordinator->session_state("s")->decision_of("m1"), ConfirmationState::decided(Permission::DenyOnce));
  // Cancel was stored as DenyOnce, so DenyOnce now counts as a repeat and succeeds, while
  // AllowOnce conflicts.
  EXPECT_TRUE(answer("m1", Permission::DenyOnce)) << "the same decision again succeeds";
  EXPECT_EQ(stored.size(), 1u) << "without storing a second message";
  EXPECT_EQ(answer("m1", Permission::AllowOnce).error().message(),
            "tool confirmation request already has a different decision");
}

TEST_F(Handler, AGoneWaiterFallsThroughToTheStalenessCheck) {
  { auto dropped = rt.block_on(router->register_request("s", "g1")); }
  // The receiver died with its scope, so the router's send fails and it reports the answer as not
  // delivered. The coordinator does not know g1 either, which leaves the stale-request error.
  EXPECT_EQ(answer("g1", Permission::AllowOnce).error().message(),
            "unknown or stale tool confirmation request g1 for session s");
  EXPECT_EQ(rt.block_on(router->pending_count()), 0u) << "the entry is removed either way";
}

}  // namespace
}  // namespace tovan::tool_pipeline
