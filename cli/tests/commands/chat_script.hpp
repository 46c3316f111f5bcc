#pragma once
// The loopback model as `openai` talks to it: completion requests take scripted replies
// in order, anything else (the model listing) gets the listing.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {

inline constexpr const char* kGpt4oListing = R"({"data":[{"id":"gpt-4o"}]})";

inline bool is_completion(const loopback::RecordedRequest& r) {
  return r.target.find("/chat/completions") != std::string::npos;
}

// The bodies of the completion requests `server` received, in arrival order.
inline std::vector<std::string> completion_bodies(const loopback::Server& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    if (is_completion(r)) out.push_back(r.body);
  }
  return out;
}

// Answers completion requests with `answer`, given the request and how many completions
// came before it, and lists `listing` for anything else.
inline std::function<loopback::Reply(const loopback::RecordedRequest&)> chat_handler(
    std::function<loopback::Reply(const loopback::RecordedRequest&, int earlier)> answer,
    std::string listing = kGpt4oListing) {
  struct State {
    std::mutex lock;
    int earlier = 0;
  };
  auto state = std::make_shared<State>();
  return [state, answer = std::move(answer), listing = std::move(listing)](const loopback::RecordedRequest& r) {
    if (!is_completion(r)) return loopback::Reply::json(200, listing);
    std::lock_guard guard(state->lock);
    return answer(r, state->earlier++);
  };
}

// Answers every completion request with `answer`, and lists `listing` for anything else.
inline std::function<loopback::Reply(const loopback::RecordedRequest&)> chat_handler(
    loopback::Reply answer, std::string listing = kGpt4oListing) {
  return chat_handler([answer = std::move(answer)](const loopback::RecordedRequest&, int) { return answer; },
                      std::move(listing));
}

// Replies pushed while the server runs; once they are used up, completions get
// `fallback`. Install with `server.handle(script.handler())`; the script outlives the
// server it answers for.
class ChatScript {
public:
  explicit ChatScript(loopback::Reply fallback, std::string listing = kGpt4oListing)
      : fallback_(std::move(fallback)), listing_(std::move(listing)) {}

  void push(loopback::Reply reply) {
    std::lock_guard guard(lock_);
    replies_.push_back(std::move(reply));
  }

  // Drops the replies not used yet.
  void clear() {
    std::lock_guard guard(lock_);
    replies_.clear();
  }

  std::function<loopback::Reply(const loopback::RecordedRequest&)> handler() {
    return [this](const loopback::RecordedRequest& r) {
      if (!is_completion(r)) return loopback::Reply::json(200, listing_);
      std::lock_guard guard(lock_);
      if (replies_.empty()) return fallback_;
      auto next = std::move(replies_.front());
      replies_.pop_front();
      return next;
    };
  }

private:
  std::mutex lock_;
  std::deque<loopback::Reply> replies_;
  loopback::Reply fallback_;
  std::string listing_;
};

// The completion bodies a run made: `run(url)` runs the program against a model at `url`
// that answers with `replies` in order, then "done".
inline std::vector<std::string> completions_during(std::vector<loopback::Reply> replies,
                                                   const std::function<void(const std::string& url)>& run) {
  ChatScript script(text_answer("done"));
  for (auto& reply : replies) script.push(std::move(reply));
  loopback::Server server;
  server.handle(script.handler());
  run(server.url());
  return completion_bodies(server);
}

}  // namespace tovan::cli::testing
