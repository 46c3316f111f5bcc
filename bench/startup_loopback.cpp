// A stand-in provider for the benchmarks: answers the OpenAI chat wire format, and the
// Responses format that bench/codex_compare.sh's peer speaks, with one short streamed
// reply; prints its URL on the first line and serves until it gets SIGINT or SIGTERM.
// Request bodies are not kept and may be large: the long-session benchmark sends many
// megabytes a turn.
// With BENCH_TOOL_COMMAND set, a chat request that carries no tool result is answered with
// one call of the developer shell running that command (bench/prompt_memory.sh's tool
// output), and the request after it with the reply.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tovan/loopback/server.hpp"

namespace {

tovan::loopback::Reply chat_reply() {
  return tovan::loopback::Reply::sse_data(
      {R"({"id":"b1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":"Hello."},"finish_reason":null}]})",
       R"({"id":"b1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":2,"total_tokens":14}})",
       "[DONE]"});
}

// One streamed call of the developer shell; the command is written as a JSON string.
tovan::loopback::Reply shell_call(const std::string& command) {
  std::string quoted = "\"";
  for (const char c : command) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The arguments are a JSON text inside a JSON string: their quotes are escaped again.
  std::string arguments = "{\\\"command\\\":";
  for (const char c : quoted) {
    if (c == '"' || c == '\\') arguments += '\\';
    arguments += c;
  }
  arguments += "}";
  return tovan::loopback::Reply::sse_data(
      {R"({"id":"b1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"developer__shell","arguments":")" +
           arguments + R"("}}]},"finish_reason":null}]})",
       R"({"id":"b1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})",
       "[DONE]"});
}

tovan::loopback::Reply responses_reply() {
  constexpr const char* kMessage =
      R"({"id":"msg_1","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"Hello.","annotations":[]}]})";
  const std::vector<std::pair<std::string, std::string>> events = {
      {"response.created",
       R"({"type":"response.created","response":{"id":"resp_1","object":"response","status":"in_progress","model":"gpt-4o","output":[]}})"},
      {"response.output_item.added",
       R"({"type":"response.output_item.added","output_index":0,"item":{"id":"msg_1","type":"message","status":"in_progress","role":"assistant","content":[]}})"},
      {"response.output_text.delta",
       R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":"Hello."})"},
      {"response.output_item.done",
       std::string(R"({"type":"response.output_item.done","output_index":0,"item":)") + kMessage + "}"},
      {"response.completed",
       std::string(R"({"type":"response.completed","response":{"id":"resp_1","object":"response","status":"completed","model":"gpt-4o","output":[)") +
           kMessage +
           R"(],"usage":{"input_tokens":12,"input_tokens_details":{"cached_tokens":0},"output_tokens":2,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":14}}})"},
  };
  std::vector<std::string> framed;
  for (const auto& [name, data] : events) framed.push_back("event: " + name + "\ndata: " + data + "\n\n");
  return tovan::loopback::Reply::sse(std::move(framed));
}

}  // namespace

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's thread starts, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const char* tool_command = std::getenv("BENCH_TOOL_COMMAND");
  // A resumed session of 200,000 messages sends a body of a few hundred megabytes.
  tovan::loopback::Server server(
      tovan::loopback::ServerOptions{.keep_bodies = false, .max_body_bytes = std::size_t{4} * 1024 * 1024 * 1024});
  server.handle([tool_command](const tovan::loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) {
      return tovan::loopback::Reply::json(200, R"({"object":"list","data":[{"id":"gpt-4o","object":"model"}]})");
    }
    if (r.target.find("/responses") != std::string::npos) return responses_reply();
    if (tool_command != nullptr && r.body.find(R"("role":"tool")") == std::string::npos) return shell_call(tool_command);
    return chat_reply();
  });
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  int got = 0;
  sigwait(&stop, &got);
  return 0;
}
