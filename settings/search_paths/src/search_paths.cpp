/*
 * Builds an ordered folder list and finds programs in it. builder() and, if wanted, with_npm()
 * fill the list; path() joins it with the inherited PATH, and resolve() splits that joined text
 * again, so a lookup follows the same order as the PATH value. Earlier folders win. The list is
 * fixed once built, while PATH is read at each path() call.
 */
#include "tovan/search_paths/search_paths.hpp"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/path_list.hpp"
#include "tovan/os/environment.hpp"

namespace tovan::search_paths {
namespace {

// With HOME=/home/u, "~/bin" gives "/home/u/bin". Forms such as "~bob/bin" stay unchanged, as does
// every entry when HOME is unset or empty. The slash is cut off too, since joining an absolute
// "/bin" would discard the home folder.
std::filesystem::path expand_home(const std::string& entry) {
  const auto home = os::process_environment().get_non_empty("HOME");
  if (!home || entry.empty() || entry[0] != '~') return entry;
  if (entry.size() == 1) return *home;
  if (entry[1] == '/') return std::filesystem::path(*home) / entry.substr(2);
  return entry;
}

// The file type is checked as well because folders can pass X_OK too.
bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

SearchPaths SearchPaths::builder() {
  SearchPaths s;
  auto configured = config::Config::global().get_param<std::vector<std::string>>("TOVAN_SEARCH_PATHS");
  if (configured) {
    for (const auto& entry : *configured) s.paths_.push_back(expand_home(entry));
  }
  s.paths_.push_back(expand_home("~/.local/bin"));
  return s;
}

SearchPaths SearchPaths::with_npm() && {
  if (auto prefix = os::process_environment().get_non_empty("NPM_CONFIG_PREFIX")) {
    paths_.push_back(std::filesystem::path(*prefix) / "bin");
  }
  return std::move(*this);
}

Result<std::string> SearchPaths::path() const {
  std::string value;
  // A flag, not value.empty(), because an empty first entry must still be followed by its colon.
  bool first = true;
  auto add = [&](std::string_view entry) {
    if (!first) value += ':';
    first = false;
    value += entry;
  };
  for (const auto& p : paths_) {
    const auto entry = p.string();
    if (entry.find(':') != std::string::npos) return fail("path segment contains `:`");
    add(entry);
  }
  if (auto inherited = os::process_environment().get("PATH")) add(*inherited);
  return value;
}

Result<std::filesystem::path> SearchPaths::resolve(std::string_view name) const {
  const std::string program(name);
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    auto full = std::filesystem::absolute(program, ec);
    if (!ec && is_executable_file(full)) return full;
  } else if (!program.empty()) {
    // An entry holding ":" therefore fails the lookup as well, even if an earlier folder has the
    // program.
    TOVAN_TRY(auto value, path());
    for (const auto& folder : config::split_path_list(value)) {
      // An empty entry would mean the current folder, which is never searched.
      if (folder.empty()) continue;
      auto candidate = folder / program;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return fail(fmt::format("could not resolve command '{}': file does not exist", program));
}

}  // namespace tovan::search_paths
