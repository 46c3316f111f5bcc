/*
 * Runs a real callback listener for each sign-up service and plays the browser against it with
 * `browse`. The handler passes each query to signup_callback, which answers with a page and may
 * put the code into a slot; the test reads the other end of that slot. Refused requests come
 * first, so that the slot can be shown to be still unused before the first good code arrives. A
 * separate test covers the PKCE pair and percent encoding.
 */
#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/configure/signup_flows.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/loopback/browse.hpp"

namespace tovan::configure {
namespace {

using loopback::browse;

TEST(SignupCallback, PagesStatusesAndOneDelivery) {
  async::Runtime runtime;
  for (auto service : {SignupService::OpenRouter, SignupService::Tetrate}) {
    // The first half is the slot the handler fills; the second half is the receiving end, read
    // near the end of the loop.
    auto made = oauth_callback::make_code_slot<std::string>();
    auto slot = made.first;
    oauth_callback::ListenerOptions options;
    options.path = "/";
    options.answer_head = true;
    options.method_not_allowed = true;
    auto listener = runtime.block_on(oauth_callback::CallbackListener::start(
        options, [service, slot](const oauth_callback::Query& q) { return signup_callback(service, q, *slot); }));
    ASSERT_TRUE(listener.has_value());
    const auto port = (*listener)->port();
    const bool openrouter = service == SignupService::OpenRouter;

    // An error wins over a code in the same request, so "early" is not delivered. The error text
    // is decoded from the address and then escaped for HTML, including the slash, so it cannot
    // become markup.
    auto failed = browse(port, "/?error=%3Cb%3Eaccess_denied%3C%2Fb%3E&code=early");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.content_type, "text/html; charset=utf-8");
    EXPECT_NE(failed.body.find("&lt;b&gt;access_denied&lt;&#x2f;b&gt;"), std::string::npos) << failed.body;
    EXPECT_NE(failed.body.find(openrouter ? "<title>Authentication Failed</title>"
                                          : "<title>Authentication Error - Tetrate Agent Router Service</title>"),
              std::string::npos);
    auto invalid = browse(port, "/");
    EXPECT_EQ(invalid.status, 400);
    EXPECT_NE(invalid.body.find(openrouter ? "This doesn't appear to be a valid authentication callback."
                                           : "The authentication request is missing required parameters."),
              std::string::npos);
    // Two codes are refused outright; neither the first nor the last is picked.
    auto repeated = browse(port, "/?code=a&code=b");
    EXPECT_EQ(repeated.status, 400);
    EXPECT_TRUE(repeated.body.starts_with("Failed to deserialize query string")) << repeated.body;
    EXPECT_EQ(browse(port, "/favicon.ico").status, 404);
    EXPECT_EQ(browse(port, "/?code=x", "POST").status, 405);
    EXPECT_FALSE(slot->taken()) << "nothing was delivered yet";

    auto ok = browse(port, "/?code=first&state=ignored");
    EXPECT_EQ(ok.status, 200);
    EXPECT_NE(ok.body.find(openrouter ? "You have successfully authenticated with OpenRouter."
                                      : "You've successfully authenticated with Tetrate Agent Router Service."),
              std::string::npos);
    // A later code still gets the success page, but the slot keeps the one delivered first.
    auto second = browse(port, "/?code=second");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(made.second.try_receive().value(), "first");
    // HEAD is answered because `answer_head` is set: the same status as GET, without the page.
    auto head = browse(port, "/?code=third", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    runtime.block_on((*listener)->stop());
  }
}

TEST(SignupPkceTest, VerifierAndEncoding) {
  auto pkce = signup_pkce();
  ASSERT_TRUE(pkce.has_value());
  EXPECT_EQ(pkce->verifier.size(), 128u);
  EXPECT_EQ(pkce->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  // An S256 challenge is a SHA-256 digest in unpadded base64url: 32 bytes are 256 bits, and at 6
  // bits a character that takes 43 characters.
  EXPECT_EQ(pkce->challenge.size(), 43u);
  EXPECT_EQ(http::percent_encode("http://localhost:3000"), "http%3A%2F%2Flocalhost%3A3000");
  // The unreserved marks - . _ ~ stay as they are, and a space becomes %20, not a plus sign.
  EXPECT_EQ(http::percent_encode("a-b.c_d~e f"), "a-b.c_d~e%20f");
}

}  // namespace
}  // namespace tovan::configure
