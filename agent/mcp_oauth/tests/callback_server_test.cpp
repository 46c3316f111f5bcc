// The callback server's decoding of redirects, the URL it hands on, its settings and a
// live listener that delivers once and answers every browser.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tovan/async/runtime.hpp"
#include "tovan/mcp_oauth/callback_server.hpp"

namespace tovan::mcp_oauth {
namespace {

TEST(CallbackQuery, DecodesIntoTheCallbackUrl) {
  struct Case {
    std::string query;
    std::string url;
  };
  const std::vector<Case> cases{
      {"code=a%20b&state=x+y", "http://callback/oauth_callback?code=a+b&state=x+y"},
      {"state=s&code=c&scope=x", "http://callback/oauth_callback?code=c&state=s"},
      {"code=c&state=s&iss=a%20b/c", "http://callback/oauth_callback?code=c&state=s&iss=a%20b%2Fc"},
      {"code=c~d&state=s&iss=x~y", "http://callback/oauth_callback?code=c%7Ed&state=s&iss=x~y"},
      {"code=&state=", "http://callback/oauth_callback?code=&state="},
      {"code=c&state=s&iss=", "http://callback/oauth_callback?code=c&state=s&iss="},
      {"scope=a&scope=b&code=c&state=s", "http://callback/oauth_callback?code=c&state=s"},
      {"code=%FF&state=s", "http://callback/oauth_callback?code=%EF%BF%BD&state=s"},
  };
  for (const auto& c : cases) {
    auto params = decode_callback_query(c.query);
    ASSERT_TRUE(params.has_value()) << c.query << ": " << params.error();
    EXPECT_EQ(callback_url(*params), c.url) << c.query;
  }
}

TEST(CallbackQuery, RefusesMissingAndRepeatedFields) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "missing field `code`"},
      {"code=c", "missing field `state`"},
      {"error=access_denied&state=s", "missing field `code`"},
      {"code=a&code=b&state=s", "duplicate field `code`"},
      {"code=a&code=b", "duplicate field `code`"},
      {"code=a&state=s&state=t", "duplicate field `state`"},
  };
  for (const auto& [query, message] : cases) {
    auto params = decode_callback_query(query);
    ASSERT_FALSE(params.has_value()) << query;
    EXPECT_EQ(params.error(), message) << query;
  }
}

TEST(CallbackSettings, PortAndTimeOutFallBackOnAnythingUnreadable) {
  const std::vector<std::pair<std::optional<std::string>, std::uint16_t>> ports{
      {"8765", 8765}, {"+8765", 8765}, {" 8765", 0}, {"70000", 0}, {"-1", 0}, {"", 0}, {std::nullopt, 0}, {"65535", 65535}};
  for (const auto& [text, port] : ports) {
    EXPECT_EQ(parse_callback_port(text ? std::optional<std::string_view>(*text) : std::nullopt), port)
        << text.value_or("(unset)");
  }
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> timeouts{
      {" 45 ", 45}, {"+45", 45}, {"0", 300}, {"-5", 300}, {"4.5", 300}, {"abc", 300},
      {"18446744073709551616", 300}, {"18446744073709551615", 18446744073709551615ULL}, {std::nullopt, 300}};
  for (const auto& [text, secs] : timeouts) {
    EXPECT_EQ(parse_callback_timeout(text ? std::optional<std::string_view>(*text) : std::nullopt), secs)
        << text.value_or("(unset)");
  }
}

TEST(CallbackPage, EscapesTheExtensionName) {
  const std::string page = render_callback_page("<b>x</b>");
  EXPECT_NE(page.find("<title>&lt;b&gt;x&lt;&#x2f;b&gt; OAuth Success</title>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"client-name\">&lt;b&gt;x&lt;&#x2f;b&gt;</span>"), std::string::npos);
  EXPECT_EQ(page.find("<b>x"), std::string::npos);
}

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

async::Task<std::pair<int, std::string>> request(std::uint16_t port, bhttp::verb verb, std::string target) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  co_await socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, asio::use_awaitable);
  bhttp::request<bhttp::empty_body> req(verb, target, 11);
  req.set(bhttp::field::host, "127.0.0.1");
  co_await bhttp::async_write(socket, req, asio::use_awaitable);
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.skip(verb == bhttp::verb::head);
  co_await bhttp::async_read(socket, buffer, parser, asio::use_awaitable);
  auto res = parser.release();
  std::string allow(res[bhttp::field::allow]);
  co_return std::pair<int, std::string>{static_cast<int>(res.result_int()), res.body() + allow};
}

TEST(CallbackServer, DeliversTheFirstValidRedirectAndFreesThePort) {
  async::Runtime runtime;
  auto outcome = runtime.block_on([]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto started = co_await OAuthCallbackServer::start("docs", 0);
    if (!started) co_return std::vector<std::string>{"start: " + started.error()};
    auto& server = **started;
    const auto port = server.port();
    seen.push_back(server.redirect_uri() == "http://127.0.0.1:" + std::to_string(port) + "/oauth_callback" ? "uri"
                                                                                                        : "bad uri");
    auto bad = co_await request(port, bhttp::verb::get, "/oauth_callback?code=c");
    seen.push_back(std::to_string(bad.first) + " " + bad.second);
    auto post = co_await request(port, bhttp::verb::post, "/oauth_callback?code=c&state=s");
    seen.push_back(std::to_string(post.first) + " " + post.second);
    auto other = co_await request(port, bhttp::verb::get, "/other");
    seen.push_back(std::to_string(other.first));
    auto head = co_await request(port, bhttp::verb::head, "/oauth_callback?code=c1&state=s1");
    seen.push_back(std::to_string(head.first) + " " + std::to_string(head.second.size()));
    auto second = co_await request(port, bhttp::verb::get, "/oauth_callback?code=c2&state=s2");
    seen.push_back(std::to_string(second.first) + (second.second.find("Authorization Success") != std::string::npos
                                                       ? " page"
                                                       : " no page"));
    auto url = co_await server.wait(5, "https://as/authorize");
    seen.push_back(url ? *url : "error: " + url.error());
    co_await server.stop();
    asio::ip::tcp::socket probe(co_await asio::this_coro::executor);
    auto [ec] = co_await probe.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                              asio::as_tuple(asio::use_awaitable));
    seen.push_back(ec ? "refused" : "still listening");
    co_return seen;
  }());
  const std::vector<std::string> expected{"uri",
                                          "400 Failed to deserialize query string: missing field `state`",
                                          "405 GET,HEAD",
                                          "404",
                                          "200 0",
                                          "200 page",
                                          "http://callback/oauth_callback?code=c1&state=s1",
                                          "refused"};
  EXPECT_EQ(outcome, expected);
}

TEST(CallbackServer, TimesOutNamingTheExtensionAndTheUrl) {
  async::Runtime runtime;
  auto outcome = runtime.block_on([]() -> async::Task<std::string> {
    auto started = co_await OAuthCallbackServer::start("docs", 0);
    if (!started) co_return "start: " + started.error();
    auto url = co_await (*started)->wait(1, "https://as/authorize?x=1");
    co_await (*started)->stop();
    co_return url ? "delivered" : url.error();
  }());
  EXPECT_EQ(outcome,
            "OAuth authorization for docs timed out waiting for the local callback. Start the OAuth flow again and "
            "open this URL manually if the browser does not open: https://as/authorize?x=1");
}

}  // namespace
}  // namespace tovan::mcp_oauth
