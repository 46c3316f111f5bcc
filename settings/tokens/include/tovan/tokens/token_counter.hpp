#pragma once
// Local token estimates on the o200k_base encoding, whatever provider is in use. One
// encoder serves the process; each counter keeps its own cache of recent answers, keyed
// by the text's length and BLAKE3 digest (the text itself is not kept).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/conversation/message.hpp"

namespace tovan::tokenizer {
class Encoding;
}

namespace tovan::tokens {

class TokenCache;

class TokenCounter {
public:
  static constexpr std::size_t kCacheCapacity = 1024;

  // A counter with an empty cache. The first call in a process builds the encoder from
  // its built-in data; callers that arrive meanwhile wait for it. The data is built in,
  // so this does not fail in a correct build ("Failed to initialize o200k_base
  // tokenizer" otherwise).
  [[nodiscard]] static Result<TokenCounter> create();

  TokenCounter(TokenCounter&&) noexcept;
  TokenCounter& operator=(TokenCounter&&) noexcept;
  ~TokenCounter();

  // The tokens of `text`, special tokens recognised where their text occurs. Safe to
  // call from many threads at once.
  [[nodiscard]] std::uint64_t count_tokens(std::string_view text) const;

  // The estimate of a request made of `system` and the agent-visible `messages`: 4 per
  // message and for a non-empty system prompt, 3 for the reply's priming. Tools are not
  // counted.
  [[nodiscard]] std::uint64_t count_chat_tokens(std::string_view system,
                                                std::span<const conversation::Message> messages) const;

  // Entries in the cache, for tests and diagnostics.
  [[nodiscard]] std::size_t cached_entries() const;

private:
  TokenCounter(std::shared_ptr<const tokenizer::Encoding> encoding, std::unique_ptr<TokenCache> cache);

  std::shared_ptr<const tokenizer::Encoding> encoding_;
  std::unique_ptr<TokenCache> cache_;
};

// A bound that count_chat_tokens never exceeds, without the encoder: every token holds at
// least one byte, so each text's size stands in for its count. A caller that only asks
// whether the count passes a limit can skip loading the encoder when this does not.
[[nodiscard]] std::uint64_t chat_tokens_at_most(std::string_view system,
                                                std::span<const conversation::Message> messages);

// The text counted for a parsed tool call: id, ":", tool name, ":", and the arguments in
// a typed debug notation, e.g. c1:files__read:Some({"path": String("a.txt"), "max": Number(5)}).
[[nodiscard]] std::string tool_request_count_text(std::string_view id, const conversation::CallToolRequestParams& call);

}  // namespace tovan::tokens
