// An Ollama answer comes from the network: any bytes, cut into lines and read as chat
// completions, must drive the tool-call watcher to an end without a crash, and nothing
// may follow an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tovan/async/task.hpp"
#include "tovan/ollama/ollama_stream.hpp"
#include "tovan/wire_formats/openai_stream.hpp"

using namespace tovan;

namespace {

async::Task<void> drain(provider::MessageStreamPtr stream) {
  bool failed = false;
  while (auto item = co_await stream->next()) {
    if (failed) std::abort();
    if (!*item) failed = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  auto parsed = wire_formats::openai::response_to_streaming_message(
      wire_formats::openai::lines_of(std::move(lines)));
  boost::asio::io_context ctx;
  boost::asio::co_spawn(ctx, drain(ollama::xml_tool_call_stream(std::move(parsed))), boost::asio::detached);
  ctx.run();
  return 0;
}
