// The process entry: the command line is matched first, on the first thread, so that
// help, version and usage errors answer without a runtime or a log file. A command that
// runs gets one worker thread with a large stack, which drives the asynchronous main
// routine on the runtime; the first thread only waits and turns the outcome into the
// exit status.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tovan/acp/quit.hpp"
#include "tovan/agent/execution_manager.hpp"
#include "tovan/agent/session_turn_lock.hpp"
#include "tovan/agent_state_machine/build_operations.hpp"
#include "tovan/async/console_interrupt.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/base/error.hpp"
#include "tovan/builtin_extensions/install_builtin_extensions.hpp"
#include "tovan/builtin_providers/install_builtin_providers.hpp"
#include "tovan/canonical/installed_catalog.hpp"
#include "tovan/cli/cli.hpp"
#include "tovan/cli/commands/mcp_command.hpp"
#include "tovan/cli/logging.hpp"
#include "tovan/config/load_problems.hpp"
#include "tovan/folder_trust/trust_texts.hpp"
#include "tovan/recipe/folder_recipes.hpp"
#include "tovan/extension_manager/platform_registry.hpp"
#include "tovan/os/exit_removal.hpp"
#include "tovan/plugin_hooks/plugin_hooks.hpp"

namespace {

constexpr std::size_t kWorkerStack = 8 * 1024 * 1024;
constexpr std::size_t kFirstRuntimeWorkers = 2;
constexpr int kHeapArenas = 8;

struct WorkerState {
  std::optional<tovan::cli_definition::Cli> parsed;
  tovan::Result<tovan::cli::Outcome> result = tovan::cli::Outcome{};
  bool panicked = false;
};

tovan::async::Task<tovan::Result<tovan::cli::Outcome>> async_main(tovan::cli_definition::Cli parsed) {
  if (auto logging = tovan::cli::logging::setup_logging(tovan::cli::commands::log_name_for(parsed)); !logging) {
    std::fprintf(stderr, "Warning: Failed to initialize logging: %s\n", logging.error().display().c_str());
  }
  co_return co_await tovan::cli::run_parsed(std::move(parsed));
}

void* run_runtime(void* arg) {
  auto* state = static_cast<WorkerState*>(arg);
  try {
    // One worker per logical processor, so a server's peers run side by side. Two start
    // at once and the others when work waits for a worker: each idle one costs a headless
    // turn hand-offs between threads.
    tovan::async::Runtime runtime(tovan::async::RuntimeOptions{.initial_workers = kFirstRuntimeWorkers});
    state->result = runtime.block_on(async_main(std::move(*state->parsed)));
    // After an ACP quit a read of standard input may still wait on the blocking pool:
    // end the process without waiting for the runtime's threads.
    if (tovan::acp::server::quit::quit_in_progress()) {
      if (!state->result) std::fputs(tovan::cli::error_line(state->result.error()).c_str(), stderr);
      std::fflush(nullptr);
      tovan::os::remove_exit_paths();
      std::_Exit(state->result ? state->result->exit_status : 1);
    }
    runtime.shutdown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread 'tovan-cli-main' panicked: %s\n", e.what());
    state->panicked = true;
  } catch (...) {
    std::fprintf(stderr, "thread 'tovan-cli-main' panicked\n");
    state->panicked = true;
  }
  return nullptr;
}

tovan::Result<tovan::cli::Outcome> run(WorkerState& state) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_runtime, &state);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return tovan::fail(std::string("Failed to spawn tovan-cli main thread: ") + std::strerror(rc));
  }
  pthread_setname_np(thread, "tovan-cli-main");
  pthread_join(thread, nullptr);
  if (state.panicked) {
    return tovan::fail("tovan-cli main thread panicked");
  }
  return std::move(state.result);
}

void install_process_services() {
  // A skipped configuration file would otherwise show only in the log.
  tovan::config::set_load_problem_reporter([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  // A working folder whose commands are held back says so once, whichever front end runs.
  tovan::folder_trust::set_notice_reporter([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  // A folder's recipes start commands too: they count in every check of the folder.
  tovan::folder_trust::add_command_source(
      [](const std::filesystem::path& folder) { return tovan::recipe::folder_recipe_commands(folder); });
  tovan::agent_state_machine::install_state_machine();
  // The model catalog answers every provider's limit, price and capability questions.
  tovan::canonical::install_builtin_catalog();
  tovan::builtin_providers::install_builtin_providers();
  // The agents of the process's execution manager load the plugins' hook rules.
  tovan::agent::ExecutionManager::set_instance_hook_loader(tovan::plugin_hooks::plugin_hook_loader());
  // A turn that waits for another process's turn of its session says so once.
  tovan::agent::set_turn_wait_reporter([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  tovan::builtin_extensions::install_builtin_extensions();
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that closes its end of a pipe must surface as a write error, not end us.
  ::signal(SIGPIPE, SIG_IGN);
  // glibc's heap, where the program is built without jemalloc (heap_settings.cpp).
  // A turn's large values (a long history, its request body) are made on one runtime
  // thread and freed on another. A few heaps shared by all threads let each phase reuse
  // what the last one freed instead of growing a heap per thread; one heap alone puts
  // every allocation of every thread behind one lock, and a server's turns and reads then
  // wait on it in turn (a quarter of their work is the allocator). A fixed threshold gives
  // the large blocks back to the system as they are freed; without it the threshold rises
  // to the largest block freed, and the next ones stay in the heap.
  ::mallopt(M_ARENA_MAX, kHeapArenas);
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = tovan::cli::parse_command_line(args);
  if (const auto* answered = std::get_if<tovan::cli::Outcome>(&parsed)) return answered->exit_status;

  install_process_services();
  WorkerState state;
  state.parsed = std::move(std::get<tovan::cli_definition::Cli>(parsed));
  auto result = run(state);
  if (!result) {
    std::fputs(tovan::cli::error_line(result.error()).c_str(), stderr);
  }
  // A turn that SIGTERM or SIGHUP ended has cleaned up; the parent still learns which
  // signal ended us.
  std::fflush(nullptr);
  // The signal raised again skips exit()'s handlers.
  tovan::os::remove_exit_paths();
  tovan::async::end_by_received_termination_signal();
  return result ? result->exit_status : 1;
}
