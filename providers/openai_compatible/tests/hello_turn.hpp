/*
 * Supplies both ends of one exchange: a test queues the reply on its loopback server, then lets
 * `ask` drive a provider pointed at that server and compares the text.
 */
#pragma once
// One chat-completions turn that answers "Hello", and the text a provider answers to "hi".

#include <string>

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::openai_compatible::testing {

// The text and the finish reason come in separate chunks, the second with an empty delta.
inline loopback::Reply hello_stream() {
  return loopback::Reply::sse_data({R"({"id":"c","model":"m","choices":[{"delta":{"content":"Hello"}}]})",
                                    R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", "[DONE]"});
}

inline std::string ask(provider::Provider& p) {
  auto done = loopback::run_task(p.complete(provider::ModelConfig::for_model("m"), "sys",
                                            {conversation::Message::user().with_text("hi")}, {}));
  // A failure is recorded here with its reason, and the empty text returned then fails the
  // caller's comparison too.
  EXPECT_TRUE(done) << done.error().display();
  return done ? done->message.as_concat_text() : "";
}

}  // namespace tovan::openai_compatible::testing
