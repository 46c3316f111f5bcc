// Writes settings into a configuration folder from a process of its own, for the test of
// concurrent writers: `config_write_helper <folder> <name> <count>` sets <name>_<i> and
// <name> to i for every i below count.

#include <cstdio>
#include <string>

#include "tovan/config/config.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: config_write_helper <folder> <name> <count>\n", stderr);
    return 2;
  }
  auto config = tovan::config::Config::for_folder(argv[1], tovan::os::process_environment());
  const std::string name = argv[2];
  const int count = std::stoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    auto a = config->set_param(name + "_" + std::to_string(i), i);
    auto b = config->set_param(name, i);
    if (!a || !b) {
      std::fputs(((a ? b : a).error().message() + "\n").c_str(), stderr);
      return 1;
    }
  }
  return 0;
}
