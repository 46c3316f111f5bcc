// A provider's sign-in that obtains a device code, started over the ACP connection: the
// code reaches the client as the program's own notification when the client takes them,
// and the sign-in shows it its own way otherwise.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <tovan/acp_methods/device_code_relay.hpp>
#include <tovan/acp_methods/method_rows.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/provider/device_code_sink.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/scoped_env/scoped_env.hpp>

#include "../../acp/tests/server_fixture.hpp"

namespace tovan::acp_methods::testing {
namespace {

using acp::server::testing::parse;
using acp::server::testing::ServerFixture;
using namespace std::chrono_literals;

using tovan::scoped_env::ScopedEnv;

constexpr char kKind[] = "device_flow_kind";

// Signs in the way a device-authorization flow does: it hands its code on, or shows it
// itself when nobody takes it.
class DeviceFlowProvider : public provider_testing::ScriptedProvider {
public:
  // The record of outcomes is shared with the test because the provider itself is made inside the
  // registry's constructor callback, where the test holds no pointer to it.
  explicit DeviceFlowProvider(std::shared_ptr<std::vector<bool>> taken)
      : ScriptedProvider(kKind), taken_(std::move(taken)) {}
  provider::Task<provider::ProviderResult<>> configure_oauth() override {
    // The result says whether a sink took the code: true when the client is told, false when the
    // flow has to show it itself. The sign-in succeeds in both cases.
    taken_->push_back(provider::report_device_code({"WDJB-MJHT", "https://example.test/device"}));
    co_return provider::ProviderResult<>{};
  }

private:
  std::shared_ptr<std::vector<bool>> taken_;
};

class DeviceCodeSignIn : public ServerFixture {
protected:
  std::shared_ptr<std::vector<bool>> taken = std::make_shared<std::vector<bool>>();
  // Declared ahead of the PATH override, whose initialiser reads this folder's path; members are
  // initialised in order of declaration.
  os::TempFolder no_tools = os::TempFolder::create().value();
  // No browser opener and no clipboard tool on PATH.
  ScopedEnv path{"PATH", no_tools.path().c_str()};

  void SetUp() override {
    // The program's methods are put in place before the base fixture sets up, as the authenticate
    // request is one of them.
    methods = program_methods().value();
    ServerFixture::SetUp();
    auto cell = runtime.block_on(provider_registry::init::get_registry()).value();
    // Held until SetUp returns, so the registration below happens under the registry's lock.
    std::unique_lock lock(cell->lock);
    provider::ProviderMetadata metadata;
    // Has to equal the providerId that authenticate() sends as literal text, since that is how the
    // request finds this provider.
    metadata.name = kKind;
    provider::ConfigKey key;
    key.name = "DEVICE_FLOW_TOKEN";
    key.secret = true;
    key.oauth_flow = true;
    key.device_code_flow = true;
    metadata.config_keys.push_back(key);
    // The callback captures a copy of the shared pointer, so whichever provider instance it makes
    // writes to the vector the test reads.
    cell->registry.register_provider(
        std::move(metadata),
        provider_registry::immediate_constructor([t = taken](auto&&, auto&&, auto&&, bool) -> Result<provider::ProviderPtr> {
          return std::make_shared<DeviceFlowProvider>(t);
        }),
        std::nullopt, false, provider_registry::ProviderType::Custom);
  }

  // The argument is spliced in as raw JSON, so it has to be a complete value: {} gives
  // "clientCapabilities":{"_meta":{}}.
  void initialize(std::string_view own_meta) {
    connect();
    auto params = parse(R"({"protocolVersion":1,"clientCapabilities":{"_meta":)" + std::string(own_meta) + "}}");
    ASSERT_TRUE(ask(1, "initialize", params));
  }

  // Sends without waiting for the answer, so the caller can read the notification and the reply in
  // whichever order they arrive. Id 1 went to initialize; the reply is recognised by id 2.
  void authenticate() {
    send(mcp::Request{2, "_tovan/unstable/providers/config/authenticate", parse(R"({"providerId":"device_flow_kind"})")});
  }
};

TEST_F(DeviceCodeSignIn, TheClientIsToldTheCodeWhileTheBrowserFailureIsOnlyLogged) {
  auto& logs = tovan::log_capture::LogCapture::get();
  (void)logs.take();
  initialize(R"({"tovan":{"customNotifications":true}})");
  authenticate();
  // The notification is only queued while the sign-in goes on, so it may come after the
  // answer.
  std::string notification;
  std::string reply;
  // Exactly two messages are read and sorted by kind, which makes the check independent of their
  // order.
  for (int i = 0; i < 2; ++i) {
    auto m = next();
    (std::holds_alternative<mcp::Notification>(m) ? notification : reply) = mcp::encode(m);
  }
  EXPECT_EQ(notification,
            R"({"jsonrpc":"2.0","method":"_tovan/unstable/providers/authentication/device-code","params":)"
            R"({"providerId":"device_flow_kind","userCode":"WDJB-MJHT","verificationUri":"https://example.test/device",)"
            R"("expiresIn":300}})");
  EXPECT_THAT(reply, ::testing::StartsWith(R"({"jsonrpc":"2.0","id":2,"result":)"));
  // A single true: the sign-in ran once and its code was taken.
  EXPECT_THAT(*taken, ::testing::ElementsAre(true));
  // PATH names an empty folder, so xdg-open cannot be found. The failure shows up in the log while
  // the reply above still carries a result.
  EXPECT_THAT(logs.take(), ::testing::Contains(::testing::AllOf(
                               ::testing::StartsWith("WARN tovan::acp::server::providers Failed to open browser: "),
                               ::testing::HasSubstr("xdg-open"))));
}

TEST_F(DeviceCodeSignIn, AClientWithoutCustomNotificationsLeavesTheCodeToTheFlow) {
  bool first = true;
  for (const char* meta : {"{}", R"({"tovan":{"customNotifications":false}})"}) {
    taken->clear();
    // On the second round the previous client is dropped and the old server given up to 30 seconds
    // to end before a new connection is made. Together with the cleared vector this keeps the
    // rounds apart.
    if (!first) {
      client.reset();
      (void)runtime.block_on(async::with_timeout(outcome.receive(), 30s));
    }
    first = false;
    initialize(meta);
    authenticate();
    EXPECT_TRUE(answer()) << meta;
    EXPECT_THAT(*taken, ::testing::ElementsAre(false)) << meta;
    // Checked after the answer has been read, so a notification sent in spite of the setting would
    // be noticed here.
    EXPECT_TRUE(quiet()) << meta;
  }
}

// The desktop's opener gets a web address only; anything else the provider names is
// logged and never opened.
TEST(DeviceCodeRelay, OnlyAWebAddressIsOpened) {
  os::TempFolder tools = os::TempFolder::create().value();
  const auto opened = tools.path() / "opened";
  {
    // The inner block closes the stream, so the script is fully written before it is run. It
    // appends its first argument as a line, which would make a second opening visible too.
    std::ofstream opener(tools.path() / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(tools.path() / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path{"PATH", (tools.path().string() + ":/usr/bin:/bin").c_str()};
  auto& logs = tovan::log_capture::LogCapture::get();
  (void)logs.take();
  // Four are refused: two for their scheme, one for the space in its host and one for its empty
  // host. The last passes because the scheme is compared without regard to case, and it is opened
  // as spelled.
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "https://exa mple.test/", "https:///x",
                              "HTTPS://example.test/device"}) {
    DeviceCodeRelay("p", std::nullopt).notify("CODE", address, 60);
  }
  // Read straight after the loop, which counts on the script having finished by the time notify
  // returns.
  std::ifstream read(opened);
  std::stringstream shown;
  shown << read.rdbuf();
  EXPECT_EQ(shown.str(), "HTTPS://example.test/device\n");
  auto lines = logs.take();
  EXPECT_THAT(lines, ::testing::Contains(
                         "WARN tovan::acp::server::providers Failed to open browser: not an http or https address: "
                         "file:///etc/passwd"));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& l) { return l.find("not an http or https address") != std::string::npos; }),
            4)
      << ::testing::PrintToString(lines);
}

TEST(DeviceCodeRelay, ARelayWithoutConnectionOrWithAClosedOneSendsNothingAndGoesOn) {
  os::TempFolder no_tools = os::TempFolder::create().value();
  ScopedEnv path{"PATH", no_tools.path().c_str()};
  auto& logs = tovan::log_capture::LogCapture::get();
  (void)logs.take();
  DeviceCodeRelay("p", std::nullopt).notify("CODE", "https://example.test/device", 60);
  auto lines = logs.take();
  // Having no connection is a normal state, not a failed send, so nothing about a notification is
  // logged.
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("notification"))));

  // A connection that has ended: each call logs the failure and returns.
  DeviceCodeRelay closed("p", acp_protocol::ConnectionHandle());
  closed.notify("CODE", "https://example.test/device", 60);
  // notify_once is called on an rvalue, so the relay is given up here and must not be used
  // afterwards.
  std::move(closed).notify_once("CODE", "https://example.test/device", 60);
  const std::string failed = "WARN tovan::acp::server::providers Failed to send device code notification: ";
  lines = logs.take();
  // Two failures, one from notify and one from notify_once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(failed); }), 2)
      << ::testing::PrintToString(lines);
}

TEST(DeviceCodeSink, OnlyTheWrappedWorkSeesTheSink) {
  async::Runtime runtime;
  std::vector<std::string> codes;
  auto sink = [&codes](const provider::DeviceCode& c) { codes.push_back(c.user_code); };
  // The code is taken by value so that it lives in the coroutine's own frame, and the lambda
  // captures nothing that the task would have to outlive.
  auto report = [](std::string code) -> async::Task<bool> {
    co_return provider::report_device_code({std::move(code), "u"});
  };
  EXPECT_FALSE(runtime.block_on(report("outside")));
  EXPECT_TRUE(runtime.block_on(provider::with_device_code_sink(sink, report("inside"))));
  // Reporting again after the wrapped task shows that the sink does not stay installed on the
  // runtime once that work is done.
  EXPECT_FALSE(runtime.block_on(report("after")));
  EXPECT_THAT(codes, ::testing::ElementsAre("inside"));
}

}  // namespace
}  // namespace tovan::acp_methods::testing
