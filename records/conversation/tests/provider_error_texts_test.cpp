/*
 * Pins, character for character, the wording built for failed provider calls and the shape of the
 * assistant message that carries it. The first test runs a table of error classes through the
 * message builder; the second calls the smaller text builders directly, with and without their
 * optional parts. Since whole strings are compared, a change of punctuation or spacing in a
 * builder has to be made here as well. The escapes \xE2\x80\x94 are the UTF-8 bytes of an em dash.
 */
#include "tovan/conversation/provider_error_texts.hpp"

#include <gtest/gtest.h>

namespace tovan::conversation {
namespace {

TEST(ProviderErrorTextsTest, ConversationReports) {
  struct Case {
    // The class picks the framing of `display`: NetworkError and ContextLengthExceeded keep it as
    // the opening and append advice, while the other classes listed wrap it in "Ran into this
    // error: ...".
    ProviderErrorClass cls;
    std::string display;
    std::string text;
    // Coarser than the class: NetworkError and Other both end up as Other.
    ErrorContentKind kind;
  } cases[] = {
      {ProviderErrorClass::NetworkError, "Network error: " + request_timed_out_text(),
       "Network error: Request timed out \xE2\x80\x94 check your network connection and try again.\n\nPlease resend "
       "your message to try again.",
       ErrorContentKind::Other},
      {ProviderErrorClass::Other, "Provider is not configured",
       "Ran into this error: Provider is not configured.\n\nPlease retry if you think this is a transient or "
       "recoverable error.",
       ErrorContentKind::Other},
      {ProviderErrorClass::ContextLengthExceeded, "Context length exceeded: too long",
       "Context length exceeded: too long\n\nThe conversation is too long for the model's context window.",
       ErrorContentKind::ContextLengthExceeded},
      {ProviderErrorClass::CreditsExhausted, "Credits exhausted: none left",
       "Ran into this error: Credits exhausted: none left.\n\nPlease retry if you think this is a transient or "
       "recoverable error.",
       ErrorContentKind::CreditsExhausted},
      {ProviderErrorClass::Authentication, "Authentication error: bad key",
       "Ran into this error: Authentication error: bad key.\n\nPlease retry if you think this is a transient or "
       "recoverable error.",
       ErrorContentKind::Authentication},
      // A text that ends its sentence already gets no second stop.
      {ProviderErrorClass::Other, "Provider refused request: blocked by another restriction.",
       "Ran into this error: Provider refused request: blocked by another restriction.\n\nPlease retry if you think "
       "this is a transient or recoverable error.",
       ErrorContentKind::Other},
      {ProviderErrorClass::Other, "Server error: is it down?",
       "Ran into this error: Server error: is it down?\n\nPlease retry if you think this is a transient or "
       "recoverable error.",
       ErrorContentKind::Other},
  };
  for (const auto& c : cases) {
    Message m = provider_error_message(c.cls, c.display);
    EXPECT_EQ(m.role, Role::Assistant);
    EXPECT_FALSE(m.id);
    EXPECT_EQ(m.metadata, MessageMetadata::user_only());
    // Has to be an ASSERT, because the next line indexes the first element and would read past the
    // end of an empty list.
    ASSERT_EQ(m.content.size(), 1u);
    EXPECT_EQ(std::get<ErrorContent>(m.content[0]), (ErrorContent{c.kind, c.text}));
  }
}

TEST(ProviderErrorTextsTest, RequestFailureTexts) {
  EXPECT_EQ(could_not_connect_text("api.example.com", 8443),
            "Could not connect to api.example.com:8443 \xE2\x80\x94 check your network connection and try again.");
  EXPECT_EQ(could_not_connect_text("api.example.com", std::nullopt),
            "Could not connect to api.example.com \xE2\x80\x94 check your network connection and try again.");
  // With no host the text falls back to "the provider"; with a host but no port, as above, the
  // colon goes too.
  EXPECT_EQ(could_not_connect_text(std::nullopt, std::nullopt),
            "Could not connect to the provider \xE2\x80\x94 check your network connection and try again.");
  EXPECT_EQ(send_failed_text(), "Network error \xE2\x80\x94 check your network connection and try again.");
  // The user info, query and fragment are cut from the URL, so "user:pw" and "key=s" do not reach
  // the text; the port and path stay.
  EXPECT_EQ(request_failed_text(RequestErrorClass::Status, 404, "https://user:pw@host:1/v1/chat?key=s#frag"),
            "HTTP status error (status: 404 Not Found, url: https://host:1/v1/chat)");
  EXPECT_EQ(request_failed_text(RequestErrorClass::Decode, std::nullopt, std::nullopt), "Response decode error");
  // A code without a known reason phrase still shows its number, followed by a placeholder.
  EXPECT_EQ(request_failed_text(RequestErrorClass::Status, 599, std::nullopt),
            "HTTP status error (status: 599 <unknown status code>)");
  // The status is printed for the Status class but not for Body: the 500 passed here does not
  // appear.
  EXPECT_EQ(request_failed_text(RequestErrorClass::Body, 500, "http://h/p"), "Request body error (url: http://h/p)");
  // The pair is line first, then column.
  EXPECT_EQ(json_execution_error_text("expected value", std::pair<std::uint32_t, std::uint32_t>{1, 5}),
            "serialize error: expected value at line 1 column 5");
}

}  // namespace
}  // namespace tovan::conversation
