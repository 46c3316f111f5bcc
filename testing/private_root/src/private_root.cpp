/*
 * Creates the folder inside the initialiser of a function-local static, so the work happens once
 * however often it is called, and later calls just return the same path.
 */
#include "tovan/private_root/private_root.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tovan::private_root {
namespace {

// Never destroyed, so that the exit handler still finds it.
const std::filesystem::path* root = nullptr;

void remove_root() {
  std::error_code ec;
  // With an error code a failed removal is ignored; an exception leaving an exit handler would
  // terminate the program.
  std::filesystem::remove_all(*root, ec);
}

const std::filesystem::path& made() {
  static const bool once = [] {
    // The process id keeps test programs that run at the same time in separate folders.
    root = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("tovan-test-root-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*root / "config");
    ::setenv("TOVAN_PATH_ROOT", root->c_str(), 1);
    std::atexit(&remove_root);
    return true;
  }();
  (void)once;
  return *root;
}

}  // namespace

const std::filesystem::path& private_root() { return made(); }

}  // namespace tovan::private_root
