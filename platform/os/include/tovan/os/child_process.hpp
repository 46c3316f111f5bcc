#pragma once
// Child processes started from an argument vector (never through a shell, unless the
// caller runs "/bin/sh" "-c" itself), each the leader of its own process group. A child
// that is released without a wait is killed together with its whole group (SIGKILL) and
// reaped, so no helper it started outlives it. When this process dies without running a
// destructor (kill -9), its children still end: each gets SIGKILL from the kernel, and a
// small guard process kills the groups of those not yet reaped.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/os/environment.hpp"
#include "tovan/os/error.hpp"
#include "tovan/os/unique_fd.hpp"

namespace tovan::os {

// What a standard stream of the child is connected to.
enum class Stdio { Inherit, Pipe, Null };

struct SpawnOptions {
  // argv[0] is the program: a path when it holds a '/', else looked up in the PATH of the
  // child's environment (the parent's PATH when the child has none).
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> working_folder;

  // The child's environment: the base (the parent's own when null, nothing when
  // clear_environment), minus `remove`, plus `set`.
  const Environment* base_environment = nullptr;
  bool clear_environment = false;
  std::vector<std::string> remove;
  std::map<std::string, std::string> set;

  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
};

// How a child ended: an exit code or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  [[nodiscard]] bool success() const { return code == 0; }
  // "exit code 3" or "signal 9 (Killed)".
  [[nodiscard]] std::string describe() const;
  [[nodiscard]] static ExitStatus from_wait_status(int status);

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class ChildProcess {
public:
  [[nodiscard]] static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process group and reaps the child unless it was waited for.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The process group, equal to pid().
  [[nodiscard]] pid_t process_group() const { return pid_; }

  // The parent's ends of piped streams; invalid for streams that are not piped or were
  // taken already.
  [[nodiscard]] UniqueFd take_stdin() { return std::move(stdin_); }
  [[nodiscard]] UniqueFd take_stdout() { return std::move(stdout_); }
  [[nodiscard]] UniqueFd take_stderr() { return std::move(stderr_); }
  [[nodiscard]] int stdin_fd() const { return stdin_.get(); }
  [[nodiscard]] int stdout_fd() const { return stdout_.get(); }
  [[nodiscard]] int stderr_fd() const { return stderr_.get(); }

  // Blocks until the child ends and reaps it.
  [[nodiscard]] Result<ExitStatus> wait();
  // The status when the child has ended (and reaps it), nothing while it runs.
  [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();
  // Sends `signal` to the whole process group. A no-op once the child has been reaped.
  [[nodiscard]] Result<> kill_group(int signal);
  // Whether the child has been reaped.
  [[nodiscard]] bool finished() const { return status_.has_value(); }
  [[nodiscard]] const std::optional<ExitStatus>& status() const { return status_; }

private:
  ChildProcess() = default;
  void kill_and_reap();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// The result of running a child to its end with captured output.
struct ProcessOutput {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the child, writes `input` to its standard input (then closes it), and collects
// its standard output and error until it ends. The stream modes of `options` are
// replaced by pipes.
[[nodiscard]] Result<ProcessOutput> run_process(SpawnOptions options, std::string_view input = {});

// Signals the process group of every child that has not been reaped yet; for a way out
// of this process that runs no destructor.
void kill_live_child_groups(int signal);

// The environment a child would get from `options`, as "NAME=value" entries.
[[nodiscard]] std::vector<std::string> child_environment(const SpawnOptions& options);

}  // namespace tovan::os
