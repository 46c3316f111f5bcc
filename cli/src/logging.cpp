#include "tovan/cli/logging.hpp"

#include <mutex>

#include "tovan/log/filter.hpp"
#include "tovan/log/setup.hpp"
#include "tovan/log/subscriber.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/user_folders.hpp"

namespace tovan::cli::logging {

namespace {

Result<> run_setup(const std::optional<std::string>& name, const os::Environment& env) {
  auto state = os::user_folder(os::FolderKind::State, env);
  if (!state) {
    return std::unexpected(to_error(state.error()));
  }
  auto stack = log::setup_logging_internal(name, "cli", {"tovan_cli=info"}, *state,
                                           env.get(log::kFilterVariable));
  if (!stack) {
    return std::unexpected(stack.error());
  }
  return log::install_global(stack->subscriber);
}

}  // namespace

Result<> setup_logging(const std::optional<std::string>& name, const os::Environment& env) {
  // Filled once; a failed set-up is not retried.
  static std::once_flag once;
  static Result<> outcome;
  std::call_once(once, [&] { outcome = run_setup(name, env); });
  return outcome;
}

Result<> setup_logging(const std::optional<std::string>& name) {
  return setup_logging(name, os::process_environment());
}

}  // namespace tovan::cli::logging
