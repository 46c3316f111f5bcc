// A provider that writes its request where the messages lie is given the conversation
// itself when the repair would leave it as it is, and the repaired copy otherwise.
#include <gtest/gtest.h>

#include <tovan/agent/stream_response.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/provider/kept_messages.hpp>

namespace tovan::agent {
namespace {

using conversation::Message;
using provider::MessageStreamPtr;
using provider::ProviderResult;

// Takes a request either way, as a copy through stream or by reference through stream_kept, and
// records which one the agent chose. Both give the same answer, so kept, copied and copies are
// what tells the two paths apart.
class InPlaceProvider final : public provider::Provider, public provider::KeptMessages {
public:
  [[nodiscard]] std::string_view get_name() const override { return "in-place"; }
  provider::Task<ProviderResult<MessageStreamPtr>> stream(const provider::ModelConfig&, std::string,
                                                          std::vector<Message> messages,
                                                          std::vector<provider::ToolDefinition>) override {
    copied = std::move(messages);
    ++copies;
    co_return answer();
  }
  provider::Task<ProviderResult<MessageStreamPtr>> stream_kept(const provider::ModelConfig&, std::string,
                                                               const std::vector<Message>& messages,
                                                               std::vector<provider::ToolDefinition>) override {
    // Only the address is kept, because the test asks for identity: an equal vector at another
    // address would mean the conversation had been copied.
    kept = &messages;
    co_return answer();
  }

  // Stays null unless stream_kept was called, which is how the test sees that the repaired copy
  // went the other way.
  const std::vector<Message>* kept = nullptr;
  std::vector<Message> copied;
  int copies = 0;

private:
  static MessageStreamPtr answer() {
    std::vector<std::expected<provider::StreamItem, provider::ProviderError>> items;
    items.push_back(provider::StreamItem{Message::assistant().with_text("ok"), std::nullopt});
    return provider::stream_of(std::move(items));
  }
};

struct Outcome {
  const std::vector<Message>* kept;
  std::vector<Message> copied;
  int copies;
};

// Sends one request over the given history and drains the answer before the provider's records are
// read. The history stays the caller's, so its address can still be compared with kept after this
// returns.
Outcome request(const std::vector<Message>& history) {
  async::Runtime runtime;
  auto provider = std::make_shared<InPlaceProvider>();
  ProviderRequest request{provider::ModelConfig::for_model("m"), "sys", {}, {}};
  // The return type is spelled out because a lambda would otherwise return the vector by value,
  // and the address of that copy could never match the caller's history.
  RequestSource source = [&history]() -> const std::vector<Message>& { return history; };
  // The coroutine reaches its captures through this closure, so the closure is a named local that
  // outlives the block_on below.
  auto turn = [&]() -> provider::Task<bool> {
    auto stream = co_await stream_response_from_provider(provider, std::move(request), std::move(source), {}, {});
    auto collected = co_await provider::collect_stream(std::move(stream));
    co_return collected.has_value();
  };
  EXPECT_TRUE(runtime.block_on(turn()));
  return {provider->kept, std::move(provider->copied), provider->copies};
}

TEST(StreamResponse, TheConversationItselfOnlyWhenNothingIsRepaired) {
  const std::vector<Message> clean = {Message::user().with_text("q"), Message::assistant().with_text("a"),
                                      Message::user().with_text("more")};
  const Outcome in_place = request(clean);
  EXPECT_EQ(in_place.kept, &clean);
  EXPECT_EQ(in_place.copies, 0);

  // The turn's context follows the user's text: a run the provider joins as it writes.
  Message context = Message::user().with_text("<turn-context>\nnow\n</turn-context>");
  context.metadata.user_visible = false;
  context.metadata.turn_context = true;
  // A copy with its own address, so the check below compares with with_context and not with clean.
  std::vector<Message> with_context = clean;
  with_context.push_back(context);
  EXPECT_EQ(request(with_context).kept, &with_context);

  // A trailing space is trimmed and a leading answer dropped: the provider gets the copy.
  const std::vector<Message> repaired = {Message::assistant().with_text("first"), Message::user().with_text("q"),
                                         Message::assistant().with_text("a "), Message::user().with_text("more")};
  // Of the four messages the leading "first" is dropped, which leaves "q", "a" and "more": three
  // messages, with the trimmed answer at index 1.
  const Outcome copy = request(repaired);
  EXPECT_EQ(copy.kept, nullptr);
  ASSERT_EQ(copy.copies, 1);
  ASSERT_EQ(copy.copied.size(), 3u);
  EXPECT_EQ(copy.copied[1].as_concat_text(), "a");
}

}  // namespace
}  // namespace tovan::agent
