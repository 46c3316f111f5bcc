/*
 * Hands out one identifier: the trimmed text of a stored file if there is any, otherwise a fresh
 * UUID that it tries to store for the next run.
 */
#include "instance_id.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "tovan/base/text.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/os/random.hpp"

namespace tovan::databricks {
namespace {

std::string load_or_create() {
  auto folder = config::paths::Paths::dir(config::paths::DirType::State);
  if (folder) {
    std::ifstream in(*folder / "instance_id", std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      // A file holding nothing but whitespace counts as missing, so a new id is made and replaces
      // it.
      if (auto kept = std::string(base::trim_whitespace(text.str(), base::Whitespace::ascii)); !kept.empty()) return kept;
    }
  }
  std::string made = os::uuid_v4();
  // Storing it is a courtesy to later runs: this run uses the new one either way.
  if (folder) {
    std::error_code ec;
    // The error_code overload reports failure without throwing, so an unwritable folder does not
    // stop the caller from getting its id.
    std::filesystem::create_directories(*folder, ec);
    std::ofstream out(*folder / "instance_id", std::ios::binary | std::ios::trunc);
    if (out) out << made;
  }
  return made;
}

}  // namespace

const std::string& instance_id() {
  static const std::string id = load_or_create();
  return id;
}

}  // namespace tovan::databricks
