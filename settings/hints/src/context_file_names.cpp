/*
 * Asks the given Config for the list of names; a list that is set but empty is returned as it is,
 * and only a failed lookup brings the defaults.
 */
#include "tovan/hints/context_file_names.hpp"

#include <tovan/config/config.hpp>

namespace tovan::hints {

std::vector<std::string> context_file_names(const config::Config& config) {
  auto names = config.get_param<std::vector<std::string>>("CONTEXT_FILE_NAMES");
  if (!names) {
    return {".tovanhints", "AGENTS.md"};
  }
  return std::move(*names);
}

std::vector<std::string> context_file_names() { return context_file_names(config::Config::global()); }

}  // namespace tovan::hints
