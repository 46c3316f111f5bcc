/*
 * Checks which session id a message history yields for a given provider name. Small helpers build
 * the histories, making plain messages and attaching inference metadata where a case needs it.
 */
#include "tovan/reply_stream/provider_session.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovan::reply_stream {
namespace {

namespace conv = tovan::conversation;
using conv::Message;
using Messages = std::vector<Message>;

Message user(std::string text) { return Message::user().with_text(std::move(text)); }
Message assistant(std::string text) { return Message::assistant().with_text(std::move(text)); }
// An empty `session` stands for an answer that came without a session id.
Message from_provider(Message m, std::string provider, std::optional<std::string> session) {
  conv::InferenceMetadata inference;
  inference.provider = std::move(provider);
  inference.provider_session_id = std::move(session);
  return std::move(m).with_inference_metadata(std::move(inference));
}

TEST(LatestProviderSessionId, OnlyTheNewestProviderCounts) {
  // The user message carries no inference metadata, so the search steps past it to s1.
  EXPECT_EQ(latest_provider_session_id(Messages{from_provider(assistant("a"), "p", "s1"), user("q")}, "p"), "s1");
  // A newer answer from another provider hides the older session.
  EXPECT_EQ(latest_provider_session_id(
                Messages{from_provider(assistant("a"), "p", "s1"), from_provider(assistant("b"), "other", "s2")}, "p"),
            std::nullopt);
  // The newest answer matches the provider but holds no id, so the result is none.
  EXPECT_EQ(latest_provider_session_id(Messages{from_provider(assistant("a"), "p", std::nullopt)}, "p"), std::nullopt);
  // Provider names compare exactly, letter case included.
  EXPECT_EQ(latest_provider_session_id(Messages{from_provider(assistant("a"), "p", "s1")}, "P"), std::nullopt);
  EXPECT_EQ(latest_provider_session_id(Messages{user("q")}, "p"), std::nullopt);
}

}  // namespace
}  // namespace tovan::reply_stream
