#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/oauth/pkce_flow.hpp"
#include "tovan/scoped_env/scoped_env.hpp"
#include "tovan/loopback/browse.hpp"

namespace tovan::oauth {
namespace {

using loopback::browse;
using scoped_env::ScopedEnv;

TEST(CallbackDecoding, RepeatedNamesAndBrokenEscapesAreRefused) {
  // A plus becomes a space, %2F a slash, and a name without "=" gets an empty value.
  EXPECT_EQ(oauth_callback::decode_query("code=a+b%2F&state=s&x"), (oauth_callback::Query{{"code", "a b/"}, {"state", "s"}, {"x", ""}}));
  // Refusing a repeated name avoids having to choose between its two values.
  EXPECT_FALSE(oauth_callback::decode_query("code=a&code=b").has_value());
  EXPECT_FALSE(oauth_callback::decode_query("code=%2").has_value());
  EXPECT_FALSE(oauth_callback::decode_query("code=%zz").has_value());
}

TEST(CallbackPort, RedirectPortThenSettingThenAny) {
  struct Case {
    std::string redirect;
    std::optional<std::string> setting;
    std::uint16_t port;
  };
  // 8020 in the URL beats the setting, but 80 is the default of http and gives way to 9000. A
  // negative, too large, non-numeric, empty or unset value ends at 0, with no error.
  const Case cases[] = {
      {"http://localhost:8020/cb", std::string("9000"), 8020}, {"http://localhost", std::string("+8123"), 8123},
      {"http://localhost:80", std::string("9000"), 9000},       {"http://localhost", std::string("-1"), 0},
      {"http://localhost", std::string("70000"), 0},            {"http://localhost", std::string("abc"), 0},
      {"http://localhost", std::string(""), 0},                 {"http://localhost", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TOVAN_OAUTH_CALLBACK_PORT", c.setting);
    auto p = callback_port(c.redirect);
    ASSERT_TRUE(p.has_value()) << c.redirect;
    EXPECT_EQ(*p, c.port) << c.redirect << " " << c.setting.value_or("(unset)");
  }
  EXPECT_FALSE(callback_port("not a url").has_value());
}

TEST(CallbackListenerTest, PagesDeliverTheCodeOnceAndThePortClosesOnStop) {
  async::Runtime runtime;
  auto made = oauth_callback::make_code_slot<std::string>();
  // A copy is kept beside the handler's, so that the test can ask later whether the slot was used.
  auto slot = made.first;
  oauth_callback::ListenerOptions options;
  options.path = "/";
  options.answer_head = true;
  options.method_not_allowed = true;
  auto listener = runtime.block_on(
      oauth_callback::CallbackListener::start(options, [slot](const oauth_callback::Query& q) { return handle_callback(q, "S", *slot); }));
  ASSERT_TRUE(listener.has_value());
  const auto port = (*listener)->port();
  // No port was requested, so the listener must report the one it really got.
  ASSERT_NE(port, 0);

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // The first four reach handle_callback, which answers 200 even for errors. The last two must be
  // turned away by the listener itself, as the handler has no other status than 200.
  const Case rejected[] = {
      {"/?state=S", 200, "<h2>Error</h2><p>Authentication failed.</p>"},
      {"/?code=X", 200, "<h2>Error</h2><p>Authentication failed.</p>"},
      {"/?code=X&state=T", 200, "<h2>Error</h2><p>State mismatch.</p>"},
      {"/?error=access_denied&error_description=no", 200, "<h2>Error</h2><p>Authentication failed.</p>"},
      {"/?code=X&code=Y&state=S", 400, "Failed to deserialize query string"},
      {"/other?code=X&state=S", 404, "Not Found"},
  };
  for (const auto& c : rejected) {
    auto a = browse(port, c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
  }
  // Even a correct code and state must not count when sent by POST.
  EXPECT_EQ(browse(port, "/?code=X&state=S", "POST").status, 405);
  // Had one of them used the slot, the valid callback below would be told that sign-in is already
  // completed.
  EXPECT_FALSE(slot->taken()) << "a rejected callback leaves the slot full";

  auto ok = browse(port, "/?code=X&state=S");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(ok.body, "<h2>Login Success</h2><p>You can close this window</p>");
  // Receiving without a wait is enough: the code is delivered before the success page is returned.
  EXPECT_EQ(made.second.try_receive().value(), "X");
  // The same callback again, as a page reload would send it.
  EXPECT_EQ(browse(port, "/?code=X&state=S").body, "<h2>Error</h2><p>Authentication already completed.</p>");

  runtime.block_on((*listener)->stop());
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // The overload with an error code reports the refused connection in ec instead of throwing.
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec) << "the port still accepts after stop";
}

TEST(CallbackListenerTest, ATakenPortIsTheBindError) {
  async::Runtime runtime;
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, and the open acceptor keeps it occupied while the
  // listener tries to bind it.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  oauth_callback::ListenerOptions options;
  options.port = taken.local_endpoint().port();
  options.path = "/";
  auto listener = runtime.block_on(oauth_callback::CallbackListener::start(options, [](const oauth_callback::Query&) { return oauth_callback::CallbackPage{}; }));
  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error(), std::errc::address_in_use);
}

}  // namespace
}  // namespace tovan::oauth
