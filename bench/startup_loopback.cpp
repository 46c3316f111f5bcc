// A stand-in provider for the start-up benchmark: answers the OpenAI chat wire format
// with one short streamed reply, prints its URL on the first line and serves until it
// gets SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>

#include "tovan/loopback/server.hpp"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's thread starts, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  tovan::loopback::Server server;
  server.handle([](const tovan::loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) {
      return tovan::loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    }
    return tovan::loopback::Reply::sse_data(
        {R"({"id":"b1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":"Hello."},"finish_reason":null}]})",
         R"({"id":"b1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":2,"total_tokens":14}})",
         "[DONE]"});
  });
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  int got = 0;
  sigwait(&stop, &got);
  return 0;
}
