// Serves ACP over this process's standard streams as the `acp` command does, with the
// data and configuration folders under TOVAN_PATH_ROOT. The SDK tests drive it.
#include <cstdio>

#include <tovan/acp/quit.hpp>
#include <tovan/acp/serve_stdio.hpp>
#include <tovan/async/runtime.hpp>

int main() {
  tovan::async::Runtime runtime(tovan::async::RuntimeOptions{.worker_threads = 2});
  auto served = runtime.block_on(tovan::acp::server::serve_stdio({}, false));
  if (!served) {
    std::fprintf(stderr, "Error: %s\n", served.error().report().c_str());
    return 1;
  }
  // After a quit a read of standard input may still wait on the blocking pool.
  if (tovan::acp::server::quit::quit_in_progress()) std::_Exit(0);
  return 0;
}
