/*
 * Drives the extension manager through fake tool sources and checks listing, caching, routing,
 * dispatch, notifications, questions and queries. A test gives a source its pages, adds it under a
 * configuration, runs the manager's coroutines to completion on a test runtime, and then looks at
 * both the answer and what the source was asked. Many checks compare list pointers rather than
 * contents, because sharing one list is itself the behaviour under test. Log lines are drained
 * before a step whose output is compared, so earlier steps do not show up in it.
 */
#include "tovan/extension_manager/extension_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "../src/shared_tool_lists.hpp"
#include "fake_tool_source.hpp"
#include "tovan/log_capture/log_capture.hpp"

namespace tovan::extension_manager {
namespace {

using namespace testing;
using tovan::log_capture::LogCapture;
using Names = std::vector<std::string>;
namespace asio = boost::asio;

extension::ExtensionConfig stdio(std::string name) {
  return extension::StdioExtension{.name = std::move(name), .cmd = "c"};
}
extension::ExtensionConfig platform(std::string name) { return extension::PlatformExtension{.name = std::move(name)}; }

Names names(const ToolList& tools) {
  Names out;
  for (const auto& t : *tools) out.push_back(t.name);
  return out;
}

class Manager : public ::testing::Test {
protected:
  // The first page is in place before the extension is added, so any listing from then on finds
  // it. The source is returned so that a test can change its answers later or count its requests.
  std::shared_ptr<FakeToolSource> add(const extension::ExtensionConfig& config, mcp::ListToolsResult first_page) {
    auto source = std::make_shared<FakeToolSource>();
    source->pages[first()] = std::move(first_page);
    rt.run(manager->add_extension(config, source));
    return source;
  }
  // A listing that fails makes value() throw, which ends the test at once.
  ToolList list(std::string session = "s1") { return rt.run(manager->list_all_tools(std::move(session))).value(); }

  std::expected<ToolRoute, mcp::ErrorObject> route(std::string name, std::optional<std::string> ext = std::nullopt,
                                                   bool app = false) {
    return rt.run(manager->resolve_tool_route(std::move(name), "s1", std::move(ext), app));
  }

  TestRuntime rt;
  // Declared after the runtime and so destroyed before it, which lets the manager go while the
  // runtime still exists.
  std::shared_ptr<ExtensionManager> manager = ExtensionManager::create();
};

TEST_F(Manager, CacheServesEveryCallerUntilInvalidated) {
  auto empty = list();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(list().get(), empty.get());  // an empty list is cached too

  // Adding an extension has to drop the cached empty list, otherwise the next call would still see
  // no tools.
  auto mem = add(stdio("Mem"), page({"remember"}));
  auto first_list = list("s1");
  EXPECT_EQ(names(first_list), Names{"mem__remember"});
  // The cache is not kept per session: another session gets the same pointer, and the source still
  // counts a single request.
  EXPECT_EQ(list("other session").get(), first_list.get());
  EXPECT_EQ(mem->cursors_asked.size(), 1u);

  // Removing an unknown extension reports false and must leave the cache as it was, which the
  // unchanged pointer shows.
  EXPECT_FALSE(rt.run(manager->remove_extension("absent")));
  EXPECT_EQ(list().get(), first_list.get());

  const auto version = manager->tools_cache_version();
  // A changed page alone is not noticed. The new tool appears only after the explicit
  // invalidation, which raises the version by one and leads to a second request.
  mem->pages[first()] = page({"remember", "forget"});
  rt.run(manager->invalidate_tools_cache());
  EXPECT_EQ(manager->tools_cache_version(), version + 1);
  EXPECT_EQ(names(list()), (Names{"mem__remember", "mem__forget"}));
  EXPECT_EQ(mem->cursors_asked.size(), 2u);

  // Names are normalized before lookup, so "MEM" removes the extension that was added as "Mem".
  EXPECT_TRUE(rt.run(manager->remove_extension("MEM")));
  EXPECT_TRUE(list()->empty());
}

TEST_F(Manager, FailingExtensionContributesNothingAndStaysAbsentUntilInvalidation) {
  add(stdio("good"), page({"a"}));
  auto bad = std::make_shared<FakeToolSource>();  // no pages: every request fails
  rt.run(manager->add_extension(stdio("bad"), bad));
  LogCapture::get().take();
  EXPECT_EQ(names(list()), Names{"good__a"});
  // The source could answer now, but the list without it is already cached. The single warning
  // checked below shows that it was not asked a second time.
  bad->pages[first()] = page({"b"});
  EXPECT_EQ(names(list()), Names{"good__a"});
  EXPECT_EQ(LogCapture::get().take(),
            Names{"WARN tovan::agents::extension_manager Failed to list tools extension=bad error=Transport closed"});
}

TEST_F(Manager, DuplicateNamesKeepTheFirstAndWarnAboutTheOther) {
  add(platform("developer"), page({"shell", "edit"}));
  add(platform("skills"), page({"shell"}));
  LogCapture::get().take();
  auto tools = list();
  ASSERT_EQ(tools->size(), 2u);
  // Either extension may win the name, so the test reads the winner from the metadata of the tool
  // that was kept and expects the warning to name the other one.
  const std::string winner = extension_name_from_meta(tools->at(tools->at(0).name == "shell" ? 0 : 1)).value();
  const std::string loser = winner == "developer" ? "skills" : "developer";
  EXPECT_EQ(LogCapture::get().take(), Names{"WARN tovan::agents::extension_manager Duplicate tool name - skipping "
                                            "tool=shell extension=" + loser});
}

// Sessions with the same extensions hold one copy of their tools; any difference in what
// a listing gave, down to the kind of a number in a schema, keeps a list of its own.
TEST_F(Manager, ManagersWhoseListingsAreTheSameShareOneList) {
  // The count covers lists held outside this test as well, so the checks compare with this
  // starting value and not with zero.
  const std::size_t shared_before = shared_tool_list_count();
  auto source = add(stdio("mem"), page({"remember", "forget"}));
  auto mine = list();
  auto other = ExtensionManager::create();
  rt.run(other->add_extension(stdio("mem"), source));
  auto theirs = rt.run(other->list_all_tools("s2")).value();
  // The two managers asked the source separately and still hold one object, because the contents
  // of their listings are equal.
  EXPECT_EQ(theirs.get(), mine.get());

  // The same server under another name: each listing rewrites the names it was given.
  auto renamed = ExtensionManager::create();
  rt.run(renamed->add_extension(stdio("notes"), source));
  auto own = rt.run(renamed->list_all_tools("s3")).value();
  EXPECT_NE(own.get(), mine.get());
  EXPECT_EQ(names(own), (Names{"notes__remember", "notes__forget"}));
  EXPECT_EQ(names(mine), (Names{"mem__remember", "mem__forget"}));

  auto float_schema = std::make_shared<FakeToolSource>();
  float_schema->pages[first()] = page({"remember", "forget"});
  // The two schemas differ only in 1.0 against 1. As numbers these are equal, but they are written
  // differently, so sharing one list would change what one of the sessions sends out.
  float_schema->pages[first()].value().tools[1] =
      make_tool(R"({"name":"forget","inputSchema":{"type":"object","maxProperties":1.0}})");
  source->pages[first()].value().tools[1] =
      make_tool(R"({"name":"forget","inputSchema":{"type":"object","maxProperties":1}})");
  auto integer = ExtensionManager::create();
  rt.run(integer->add_extension(stdio("mem"), source));
  auto floating = ExtensionManager::create();
  rt.run(floating->add_extension(stdio("mem"), float_schema));
  auto with_integer = rt.run(integer->list_all_tools("s4")).value();
  auto with_float = rt.run(floating->list_all_tools("s5")).value();
  EXPECT_NE(with_integer.get(), mine.get());
  EXPECT_NE(with_float.get(), with_integer.get());
  EXPECT_EQ(with_float->at(1).value["inputSchema"].dump(), R"({"type":"object","maxProperties":1.0})");
  EXPECT_EQ(with_integer->at(1).value["inputSchema"].dump(), R"({"type":"object","maxProperties":1})");
  // Four lists are alive: the one held as both "mine" and "theirs", the renamed one, the integer
  // one and the floating one.
  EXPECT_EQ(shared_tool_list_count(), shared_before + 4);

  // One session's tools changing leaves the list the others hold as it was.
  source->pages[first()] = page({"remember"});
  rt.run(manager->invalidate_tools_cache());
  EXPECT_EQ(names(list()), Names{"mem__remember"});
  // The other manager was not invalidated, so it still serves its old list although the source
  // they share has changed.
  EXPECT_EQ(rt.run(other->list_all_tools("s2")).value().get(), theirs.get());
  EXPECT_EQ(names(theirs), (Names{"mem__remember", "mem__forget"}));
  EXPECT_EQ(theirs->at(1).value["_meta"]["tovan_extension"], "mem");

  // A list goes with its last holder.
  mine.reset();
  theirs.reset();
  own.reset();
  with_integer.reset();
  with_float.reset();
  // The managers must go too, since each keeps its cached list alive after the test has dropped
  // its own pointers.
  for (auto* each : {&manager, &other, &renamed, &integer, &floating}) each->reset();
  EXPECT_EQ(shared_tool_list_count(), shared_before);
}

// A source whose first page waits until the test lets it go.
class GatedSource : public FakeToolSource {
public:
  // With room for one item, a send succeeds before anyone is waiting, so a test can open the gate
  // ahead of the listing.
  std::pair<async::Sender<int>, async::Receiver<int>> started = async::make_channel<int>(1);
  std::pair<async::Sender<int>, async::Receiver<int>> gate = async::make_channel<int>(1);
  // Reports that the request has begun, then waits until the gate yields an item. One item lets
  // one request through, and a later request needs another.
  async::Task<ServiceResult<mcp::ListToolsResult>> list_tools(std::string s, std::optional<std::string> c,
                                                              async::CancellationToken t) override {
    (void)started.first.try_send(1);
    (void)co_await gate.second.receive();
    co_return co_await FakeToolSource::list_tools(std::move(s), std::move(c), std::move(t));
  }
};

TEST_F(Manager, ListingThatOverlapsAnInvalidationIsNotCached) {
  auto gated = std::make_shared<GatedSource>();
  gated->pages[first()] = page({"t"});
  rt.run(manager->add_extension(stdio("g"), gated));
  // Runs a listing next to a control task that waits until the request is in flight, invalidates
  // the cache and only then opens the gate. This order puts the invalidation inside the listing on
  // every run, without relying on timing.
  auto scenario = [&]() -> async::Task<ToolList> {
    auto ex = co_await asio::this_coro::executor;
    // The coroutine reaches its captures through this closure, so the closure has to stay alive
    // until the group below has finished.
    auto control = [&]() -> async::Task<void> {
      (void)co_await gated->started.second.receive();
      co_await manager->invalidate_tools_cache();
      (void)gated->gate.first.try_send(1);
    };
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, manager->list_all_tools("s1"), asio::deferred), asio::co_spawn(ex, control(), asio::deferred));
    // The group yields the completion order first, then the outcome of each task in the order they
    // were given.
    auto [order, e1, listed, e2] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::deferred);
    co_return listed.value();
  };
  auto overlapped = rt.run(scenario());
  // The overlapped caller still receives the tools it listed; they are just not kept for the next
  // one.
  EXPECT_EQ(names(overlapped), Names{"g__t"});
  gated->pages[first()] = page({"t2"});
  (void)gated->gate.first.try_send(1);
  EXPECT_EQ(names(list()), Names{"g__t2"});
  // A cached stale list would have left this count at one and the previous check with the old
  // name.
  EXPECT_EQ(gated->cursors_asked.size(), 2u);
}

TEST_F(Manager, RoutesEveryAcceptedFormOfAName) {
  add(stdio("Mem"), page({"remember", ""}));
  add(platform("developer"), page({"shell"}));
  struct Case {
    std::string requested;
    std::string owner;
    std::string server;
  };
  // "functions:mem.remember" loses its ten-character prefix and then equals the dotted form of
  // "mem__remember". The developer tool is listed as plain "shell", so its two qualified forms
  // match through the owner in its metadata. Whatever form was asked for, the route gives the
  // owner's key and the name the server itself knows.
  const Case cases[] = {
      {"mem__remember", "mem", "remember"},
      {" mem__remember\t", "mem", "remember"},
      {"functions.mem__remember", "mem", "remember"},
      {"functions:mem.remember", "mem", "remember"},
      {"mem.remember", "mem", "remember"},
      {"shell", "developer", "shell"},
      {"developer.shell", "developer", "shell"},
      {"developer__shell", "developer", "shell"},
      {"mem__", "mem", ""},
  };
  for (const auto& c : cases) {
    auto r = route(c.requested);
    ASSERT_TRUE(r) << c.requested << ": " << r.error().message;
    EXPECT_EQ(r->owner, c.owner) << c.requested;
    EXPECT_EQ(r->server_tool_name, c.server) << c.requested;
  }
}

TEST_F(Manager, RefusalsCarryFixedCodesAndTexts) {
  EXPECT_EQ(route("x").error().message, "Tool 'x' not found. Available tools: []");
  add(stdio("mem"), page({"remember"}));
  add(platform("developer"), page({"shell"}));
  mcp::ListToolsResult skills = page({"developer__shell"});
  add(platform("skills"), skills);
  add(platform("apps"), mcp::ListToolsResult{{make_tool(
      R"({"name":"hidden","inputSchema":{},"_meta":{"ui":{"visibility":["model"]}}})")}, std::nullopt});
  // The expected text is built from the actual listing, so the test does not depend on the order
  // in which the extensions are listed.
  auto listed = names(list());
  std::string joined;
  for (const auto& n : listed) joined += (joined.empty() ? "" : ", ") + n;

  auto unknown = route(" nope");
  EXPECT_EQ(unknown.error().code, -32002);
  EXPECT_EQ(unknown.error().message, "Tool ' nope' not found. Available tools: [" + joined + "]");
  // "developer.shell" names both developer's shell and skills' developer__shell.
  EXPECT_EQ(route("developer.shell").error().message,
            "Tool 'developer.shell' not found. Available tools: [" + joined + "]");
  // The extension argument is normalized as well: "MEM " means the extension "mem".
  EXPECT_TRUE(route("mem__remember", "MEM "));
  // The tool exists but belongs to another extension. This has the same code as an unknown tool,
  // with a different text.
  auto wrong_ext = route("mem__remember", "developer");
  EXPECT_EQ(wrong_ext.error().code, -32002);
  EXPECT_EQ(wrong_ext.error().message, "Tool 'mem__remember' not found for extension");
  // The tool's visibility names only "model", so a call made as an app is refused with the code
  // for bad parameters. The same route works further down when the app flag is off.
  auto hidden = route("apps__hidden", std::nullopt, true);
  EXPECT_EQ(hidden.error().code, -32602);
  EXPECT_EQ(hidden.error().message, "Tool is not visible to app clients");
  EXPECT_TRUE(route("apps__hidden", std::nullopt, false));
}

TEST_F(Manager, DispatchRunsTheCallOnlyWhenAwaitedAndMapsFailures) {
  auto mem = add(stdio("mem"), page({"remember"}));
  mcp::CallToolParams params{.name = "mem__remember", .arguments = json::parse(R"({"k":"v"})").value()};
  ToolInvocationContext ctx{.session_id = "s1"};

  LogCapture::get().take();
  auto call = rt.run(manager->dispatch_tool_call(params, ctx, {}, std::nullopt, false));
  ASSERT_TRUE(call);
  // Dispatch resolves the route and hands back a task. The server is not called until that task is
  // run.
  EXPECT_TRUE(mem->calls.empty());
  // The update key belongs to the manager, so one sent by a server is removed. Nothing else was in
  // this metadata, so the field goes away entirely.
  mem->call_answer = mcp::CallToolResult{.meta = json::parse(R"({"__tovan_tool_update_meta":{}})").value()};
  auto ok = rt.run(std::move(call->result));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->meta);
  EXPECT_EQ(mem->calls, Names{"remember"});
  EXPECT_EQ(json::write(*mem->last_arguments), R"({"k":"v"})");
  auto lines = LogCapture::get().take();
  // Searched for among the lines rather than compared with all of them, so other log output does
  // not break the test.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "DEBUG tovan::agents::extension_manager dispatch_tool_call: calling client.call_tool "
                      "tool=remember session_id=s1 working_dir=None"),
            lines.end());

  mcp::ErrorObject server{.code = -32602, .message = "bad", .data = Json("d")};
  // An error the server itself returned passes through unchanged, code and data included. A broken
  // transport has no such record and becomes code -32603 with the error's display text.
  mem->call_answer = std::unexpected(ServiceError::mcp(server));
  // The inner run performs the dispatch and the outer one runs the call it returned.
  auto refused = rt.run(std::move(rt.run(manager->dispatch_tool_call(params, ctx, {}, std::nullopt, false))->result));
  EXPECT_EQ(refused.error(), server);

  mem->call_answer = std::unexpected(ServiceError::transport_closed());
  auto broken = rt.run(std::move(rt.run(manager->dispatch_tool_call(params, ctx, {}, std::nullopt, false))->result));
  EXPECT_EQ(broken.error(), (mcp::ErrorObject{.code = -32603, .message = "Transport closed"}));

  // A name that cannot be routed fails in the dispatch itself, so there is no task to run.
  EXPECT_EQ(rt.run(manager->dispatch_tool_call({.name = "nope"}, ctx, {}, std::nullopt, false)).error().code, -32002);
}

TEST(ManagerApps, AppToolsGetTheirInterfaceRecordWhenTheHostCanShowIt) {
  TestRuntime rt;
  // The host counts as able to show apps when its client profile contains the app interface
  // extension. Without a profile it does not.
  auto make = [&](bool host_ui) {
    ExtensionManager::Options options;
    if (host_ui) options.client_profile = ClientProfile{.extensions = {{{std::string(kAppUiExtension), Json::object()}}}};
    return ExtensionManager::create(std::move(options));
  };
  auto source = std::make_shared<FakeToolSource>();
  source->pages[first()] = mcp::ListToolsResult{
      {make_tool(R"({"name":"show","inputSchema":{},"_meta":{"ui":{"resourceUri":"ui://show"}}})"),
       named_tool("plain")},
      std::nullopt};
  source->serves_resources = true;
  source->read_answer = json::from_value<mcp::ReadResourceResult>(
                            json::parse(R"({"contents":[{"uri":"ui://show","mimeType":"text/html","text":"<p>"}]})")
                                .value())
                            .value();
  auto on = make(true);
  auto off = make(false);
  EXPECT_TRUE(on->host_supports_apps());
  EXPECT_FALSE(off->host_supports_apps());
  // Both managers use one source, so its record of reads covers the calls made through either of
  // them.
  rt.run(on->add_extension(platform("apps"), source));
  rt.run(off->add_extension(platform("apps"), source));
  ToolInvocationContext ctx{.session_id = "s1"};
  auto run = [&](const std::shared_ptr<ExtensionManager>& m, std::string name) {
    return rt.run(std::move(rt.run(m->dispatch_tool_call({.name = name}, ctx, {}, std::nullopt, false))->result))
        .value();
  };

  auto shown = run(on, "apps__show");
  // The record gives the server's name "show", not the routed "apps__show", and its tool metadata
  // includes the owner entry that listing added.
  EXPECT_EQ(json::write(*shown.meta),
            R"({"__tovan_tool_update_meta":{"mcpApp":{"toolName":"show","toolNameIsActual":true,)"
            R"("extensionName":"apps","resourceUri":"ui://show","toolMeta":{"ui":{"resourceUri":"ui://show"},)"
            R"("tovan_extension":"apps"},"resourceResult":{"contents":[{"uri":"ui://show","mimeType":"text/html",)"
            R"("text":"<p>"}]}}}})");
  EXPECT_EQ(source->reads, Names{"ui://show"});

  // Three calls that must not read the resource: one whose result is an error, one to a tool
  // without an interface uri, and one on a host that cannot show apps. The read count stays at
  // one.
  source->call_answer = mcp::CallToolResult{.is_error = true};
  EXPECT_FALSE(run(on, "apps__show").meta);
  source->call_answer = mcp::CallToolResult{};
  EXPECT_FALSE(run(on, "apps__plain").meta);
  EXPECT_FALSE(run(off, "apps__show").meta);
  EXPECT_EQ(source->reads.size(), 1u);

  source->serves_resources = false;  // the default read: transport closed
  // A failed read does not fail the call. The record then carries the error's text in place of the
  // resource.
  auto failed = run(on, "apps__show");
  EXPECT_EQ((*failed.meta)["__tovan_tool_update_meta"]["mcpApp"]["readError"], "Transport closed");
  EXPECT_FALSE((*failed.meta)["__tovan_tool_update_meta"]["mcpApp"].contains("resourceResult"));
}

TEST_F(Manager, NotificationStreams) {
  auto mem = add(stdio("mem"), page({"remember"}));
  // A request id but no sender, so the call has to be given a channel by the manager.
  ToolInvocationContext with_id{.session_id = "s1", .tool_call_request_id = "req-1"};
  auto first_call = rt.run(manager->dispatch_tool_call({.name = "mem__remember"}, with_id, {}, std::nullopt, false));
  ASSERT_TRUE(first_call);

  // Without a sender of its own the call gets a channel, merged with the subscription.
  (void)rt.run(std::move(first_call->result));
  ASSERT_TRUE(mem->last_context->notifications);
  ASSERT_TRUE(mem->last_context->notifications->try_send({.method = "from-call"}));
  auto next = rt.run(first_call->notifications.next());
  EXPECT_EQ(next->method, "from-call");

  // A caller's own sender passes through; the stream is the subscription alone.
  auto [tx, rx] = async::make_channel<ServerNotification>(4);
  // The context carries the caller's own sender, and what the call sends must arrive at the
  // receiver kept here.
  ToolInvocationContext with_sender{.session_id = "s1", .notifications = std::make_shared<NotificationSender>(tx)};
  auto third = rt.run(manager->dispatch_tool_call({.name = "mem__remember"}, with_sender, {}, std::nullopt, false));
  (void)rt.run(std::move(third->result));
  ASSERT_TRUE(mem->last_context->notifications->try_send({.method = "mine"}));
  EXPECT_EQ(rx.try_receive()->method, "mine");
  ASSERT_TRUE(mem->notify->try_send({.method = "server"}));
  EXPECT_EQ(rt.run(third->notifications.next())->method, "server");
}

// Keeps one channel per pair, as the agent's action-required manager does.
class Registry final : public ActionRequiredRegistry {
public:
  std::optional<async::Receiver<conversation::Message>> register_tool_call(const std::string& session_id,
                                                                          const std::string& request_id) override {
    auto [tx, rx] = async::make_channel<conversation::Message>(8);
    // An existing pair keeps its sender: try_emplace changes nothing when the key is present, and
    // the second caller learns from the empty result that it has no channel.
    if (!senders.try_emplace({session_id, request_id}, std::move(tx)).second) return std::nullopt;
    return std::move(rx);
  }
  void unregister_tool_call(const std::string& session_id, const std::string& request_id) override {
    senders.erase({session_id, request_id});
  }
  async::Task<std::expected<mcp_client::ElicitationAnswer, std::string>> request_and_wait(
      std::string, std::string, std::string, Json, std::chrono::seconds) override {
    co_return std::unexpected(std::string("not asked here"));
  }
  std::map<std::pair<std::string, std::string>, async::Sender<conversation::Message>> senders;
};

TEST(ManagerQuestions, TheFirstCallOfAPairKeepsItsChannelUntilReleased) {
  TestRuntime rt;
  auto registry = std::make_shared<Registry>();
  auto manager = ExtensionManager::create({.elicitation = registry});
  auto source = std::make_shared<FakeToolSource>();
  source->pages[first()] = page({"remember"});
  rt.run(manager->add_extension(stdio("mem"), source));
  auto dispatch = [&](std::string name, std::optional<std::string> id) {
    ToolInvocationContext context{.session_id = "s1", .tool_call_request_id = std::move(id)};
    return rt.run(manager->dispatch_tool_call({.name = std::move(name)}, context, {}, std::nullopt, false));
  };

  auto one = dispatch("mem__remember", "req-1");
  ASSERT_TRUE(one && one->action_required);
  auto two = dispatch("mem__remember", "req-1");
  ASSERT_TRUE(two);
  // The second call with the same ids still goes ahead; it only lacks the stream of questions,
  // which belongs to the first.
  EXPECT_FALSE(two->action_required);
  // The question of the pair reaches the first call.
  ASSERT_TRUE(registry->senders.at({"s1", "req-1"}).try_send(conversation::Message::assistant().with_text("q")));
  EXPECT_EQ(one->action_required->items().try_receive()->as_concat_text(), "q");

  // Without an id, or with an empty one, there is no pair to register, so the call gets no
  // channel.
  EXPECT_FALSE(dispatch("mem__remember", std::nullopt)->action_required);
  EXPECT_FALSE(dispatch("mem__remember", std::string())->action_required);
  // A refused route registers nothing.
  EXPECT_FALSE(dispatch("mem__nope", "req-2"));
  EXPECT_FALSE(registry->senders.contains({"s1", "req-2"}));

  // Released with the first call's stream: the pair is free, its channel closed.
  auto released = std::move(one->action_required);
  one->action_required.reset();
  EXPECT_TRUE(registry->senders.contains({"s1", "req-1"}));
  released.reset();
  EXPECT_FALSE(registry->senders.contains({"s1", "req-1"}));
  // The same ids can be registered again once the pair has been released.
  EXPECT_TRUE(dispatch("mem__remember", "req-1")->action_required);
}

TEST_F(Manager, Queries) {
  auto dev = add(platform("Developer"), page({}));
  // The placeholder appears twice so that the check further down fails if only the first one is
  // replaced.
  dev->instructions = "work in {{WORKING_DIR}} and only {{WORKING_DIR}}";
  auto todo = add(platform("todo"), page({}));
  todo->moim = "todo list";
  auto apps = add(platform("apps"), page({}));
  apps->moim = "";
  auto mem = add(stdio("mem"), page({}));
  mem->moim = "never asked";
  auto builtin = add(extension::BuiltinExtension{.name = "Memory"}, page({}));
  builtin->moim = "never asked";
  auto registered = std::make_shared<FakeToolSource>();
  registered->moim = "summary";
  mcp::InitializeResult info;
  // The resources capability is an empty object; being present is enough for the extension to
  // count as having resources.
  info.capabilities = json::parse(R"({"resources":{}})").value();
  EXPECT_FALSE(rt.run(manager->any_extension_has_resources()));
  rt.run(manager->add_extension(extension::BuiltinExtension{.name = "Summarize"}, registered, info));
  EXPECT_TRUE(rt.run(manager->any_extension_has_resources()));

  EXPECT_TRUE(rt.run(manager->is_extension_enabled("DEVELOPER ")));
  EXPECT_FALSE(rt.run(manager->is_extension_enabled("developers")));

  auto infos = rt.run(manager->get_extensions_info("/w"));
  ASSERT_EQ(infos.size(), 6u);
  for (const auto& i : infos) {
    if (i.name == "developer") {
      EXPECT_EQ(i.instructions, "work in /w and only /w");
    }
    if (i.name == "mem") {
      EXPECT_EQ(i.instructions, "");
    }
    EXPECT_EQ(i.has_resources, i.name == "summarize") << i.name;
  }

  EXPECT_EQ(rt.run(manager->collect_moim("s9")), (Names{"", "summary", "todo list"}));
  EXPECT_TRUE(mem->moim_asked.empty());
  EXPECT_TRUE(builtin->moim_asked.empty());
  EXPECT_EQ(todo->moim_asked, Names{"s9"});
}

TEST_F(Manager, RootsReachEveryExtensionThoughOneRefuses) {
  // The extension that refuses is added first, so stopping at the first failure would leave the
  // other two without the new root.
  auto refusing = add(stdio("refusing"), page({}));
  refusing->roots_answer = std::unexpected(ServiceError::transport_closed());
  auto a = add(stdio("a"), page({}));
  auto b = add(platform("b"), page({}));
  LogCapture::get().take();
  rt.run(manager->update_roots("/next"));
  for (const auto& source : {refusing, a, b}) EXPECT_EQ(source->roots_given, std::vector<std::filesystem::path>{"/next"});
  auto logged = LogCapture::get().take();
  // One warning for three extensions: the two that accepted the root log nothing.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("WARN tovan::agents::extension_manager failed to update roots extension=refusing"))
      << logged[0];
}

}  // namespace
}  // namespace tovan::extension_manager
