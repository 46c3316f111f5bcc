// Writes into a configuration folder from a process of its own, for the tests of
// concurrent writers: `config_write_helper <folder> <name> <count> param|secret` sets
// <name>_<i> and <name> to i for every i below count, as settings or as secrets.

#include <cstdio>
#include <string>

#include "tovan/config/config.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: config_write_helper <folder> <name> <count> param|secret\n", stderr);
    return 2;
  }
  const bool secret = std::string(argv[4]) == "secret";
  auto config = tovan::config::Config::for_folder(argv[1], tovan::os::process_environment());
  const std::string name = argv[2];
  const int count = std::stoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    auto key = name + "_" + std::to_string(i);
    auto a = secret ? config->set_secret(key, i) : config->set_param(key, i);
    auto b = secret ? config->set_secret(name, i) : config->set_param(name, i);
    if (!a || !b) {
      std::fputs(((a ? b : a).error().message() + "\n").c_str(), stderr);
      return 1;
    }
  }
  return 0;
}
