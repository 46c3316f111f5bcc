#include "tovan/cli/cli.hpp"

#include <cstdio>

namespace tovan::cli {

// The full command grammar joins here; until then the dispatcher knows the version and
// help flags, and refuses everything else the way a parser error does (status 2).
async::Task<Result<Outcome>> cli(std::span<const std::string> args) {
  if (args.size() <= 1) {
    co_return Outcome{};
  }
  const std::string& first = args[1];
  if (first == "--version" || first == "-V") {
    std::printf("tovan %s\n", TOVAN_VERSION);
    co_return Outcome{};
  }
  if (first == "--help" || first == "-h") {
    std::printf("Usage: tovan [OPTIONS]\n\nOptions:\n  -h, --help     Print help\n  -V, --version  Print version\n");
    co_return Outcome{};
  }
  std::fprintf(stderr, "error: unexpected argument '%s' found\n\nUsage: tovan [OPTIONS]\n\nFor more information, try '--help'.\n",
               first.c_str());
  co_return Outcome{.exit_status = 2};
}

}  // namespace tovan::cli
