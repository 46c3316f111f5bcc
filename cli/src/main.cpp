// The process entry. The full command grammar lives in its own module; until it is wired
// in, the entry answers --version and refuses anything else.
#include <cstdio>
#include <string_view>

#include "tovan/base/error.hpp"

namespace {

tovan::Result<int> run(int argc, char** argv) {
  if (argc >= 2) {
    std::string_view arg = argv[1];
    if (arg == "--version" || arg == "-V") {
      std::printf("tovan %s\n", TOVAN_VERSION);
      return 0;
    }
    return tovan::fail("unrecognized arguments");
  }
  std::printf("tovan %s\n", TOVAN_VERSION);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto result = run(argc, argv);
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().report().c_str());
    return 1;
  }
  return *result;
}
