#include "tovan/os/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "tovan/os/pipe_io.hpp"

namespace tovan::os {

namespace fs = std::filesystem;

std::string ExitStatus::describe() const {
  if (code) {
    return fmt::format("exit code {}", *code);
  }
  if (signal) {
    const char* name = ::strsignal(*signal);
    return fmt::format("signal {} ({})", *signal, name != nullptr ? name : "unknown");
  }
  return "unknown status";
}

ExitStatus ExitStatus::from_wait_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::map<std::string, std::string> vars;
  if (!options.clear_environment) {
    const Environment& base =
        options.base_environment != nullptr ? *options.base_environment : process_environment();
    for (auto& [k, v] : base.all()) {
      vars.insert_or_assign(std::move(k), std::move(v));
    }
  }
  for (const auto& name : options.remove) {
    vars.erase(name);
  }
  for (const auto& [k, v] : options.set) {
    vars.insert_or_assign(k, v);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) {
    out.push_back(k + "=" + v);
  }
  return out;
}

namespace {

// The groups of children not yet reaped, so that a signal that ends this process can end
// them first.
struct LiveGroups {
  std::mutex mutex;
  std::set<pid_t> groups;
};

LiveGroups& live_groups() {
  static LiveGroups* groups = new LiveGroups();  // never destroyed: children may outlive statics
  return *groups;
}

void track_group(pid_t pid) {
  std::lock_guard lock(live_groups().mutex);
  live_groups().groups.insert(pid);
}

void untrack_group(pid_t pid) {
  std::lock_guard lock(live_groups().mutex);
  live_groups().groups.erase(pid);
}

bool is_executable_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The program file for argv[0], searched like a shell does but in the child's PATH.
Result<fs::path> find_program(const std::string& name, const std::vector<std::string>& envp) {
  if (name.find('/') != std::string::npos) {
    return fs::path(name);
  }
  std::optional<std::string> path_var;
  for (const auto& e : envp) {
    if (e.starts_with("PATH=")) {
      path_var = e.substr(5);
    }
  }
  if (!path_var) {
    path_var = process_environment().get("PATH");
  }
  std::string_view rest = path_var ? std::string_view(*path_var) : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
    if (is_executable_file(candidate)) {
      // Absolute, so that a working folder for the child cannot change what runs.
      std::error_code ec;
      fs::path absolute = fs::absolute(candidate, ec);
      return ec ? candidate : absolute;
    }
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  return fail_errno(fmt::format("Failed to find program `{}`", name), ENOENT);
}

// A pipe whose ends are both close-on-exec and above the standard streams, so that the
// child's dup2 onto 0, 1 or 2 always makes a fresh, inheritable copy.
Result<std::array<UniqueFd, 2>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return fail_errno("Failed to create a pipe");
  }
  std::array<UniqueFd, 2> ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (auto& end : ends) {
    if (end.get() <= 2) {
      int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) {
        return fail_errno("Failed to create a pipe");
      }
      end.reset(moved);
    }
  }
  return ends;
}

struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnResources(const SpawnResources&) = delete;
  SpawnResources& operator=(const SpawnResources&) = delete;
};

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) {
    return fail_with("Failed to spawn a process", "the argument vector is empty");
  }
  const std::string& name = options.argv.front();
  std::string what = fmt::format("Failed to spawn `{}`", name);
  for (const auto& [k, v] : options.set) {
    if (k.empty() || k.find('=') != std::string::npos) {
      return fail_with(what, fmt::format("invalid environment variable name `{}`", k));
    }
  }

  std::vector<std::string> envp_text = child_environment(options);
  auto program = find_program(name, envp_text);
  if (!program) {
    return std::unexpected(program.error());
  }

  SpawnResources res;
  ChildProcess child;
  std::array<UniqueFd, 3> child_ends;  // closed in the parent once the child has them
  const std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  std::array<UniqueFd*, 3> parent_ends{&child.stdin_, &child.stdout_, &child.stderr_};
  int rc = 0;
  for (int target = 0; target < 3; ++target) {
    switch (modes[target]) {
      case Stdio::Inherit: break;
      case Stdio::Null:
        rc = posix_spawn_file_actions_addopen(&res.actions, target, "/dev/null", O_RDWR, 0);
        break;
      case Stdio::Pipe: {
        auto p = make_pipe();
        if (!p) {
          return std::unexpected(p.error());
        }
        // The child reads stdin from the read end and writes the others to the write end.
        int child_index = target == 0 ? 0 : 1;
        child_ends[target] = std::move((*p)[child_index]);
        *parent_ends[target] = std::move((*p)[1 - child_index]);
        rc = posix_spawn_file_actions_adddup2(&res.actions, child_ends[target].get(), target);
        break;
      }
    }
    if (rc != 0) {
      return fail_errno(what, rc);
    }
  }
  // Nothing but the three standard streams reaches the program, whatever the parent
  // forgot to mark close-on-exec.
  if ((rc = posix_spawn_file_actions_addclosefrom_np(&res.actions, 3)) != 0) {
    return fail_errno(what, rc);
  }
  if (options.working_folder &&
      (rc = posix_spawn_file_actions_addchdir_np(&res.actions, options.working_folder->c_str())) !=
          0) {
    return fail_errno(what, rc);
  }

  // Own process group; signals unblocked and at their defaults, whatever this process
  // ignores (SIGPIPE in particular).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&res.attr, 0);
  posix_spawnattr_setsigmask(&res.attr, &none);
  posix_spawnattr_setsigdefault(&res.attr, &all);
  posix_spawnattr_setflags(&res.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& a : options.argv) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(envp_text.size() + 1);
  for (auto& e : envp_text) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  // glibc's posix_spawn runs the child with CLONE_VFORK: when it returns, the child has
  // exec'd (or failed, and the error is returned here) and is in its own group.
  rc = ::posix_spawn(&pid, program->c_str(), &res.actions, &res.attr, argv.data(), envp.data());
  if (rc != 0) {
    return fail_errno(what, rc);
  }
  child.pid_ = pid;
  track_group(pid);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      status_(std::exchange(o.status_, std::nullopt)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    kill_and_reap();
    pid_ = std::exchange(o.pid_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

void ChildProcess::kill_and_reap() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ <= 0 || status_) {
    return;
  }
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case the child left its group
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  untrack_group(pid_);
  pid_ = -1;
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) {
    return *status_;
  }
  if (pid_ <= 0) {
    return fail_with("Failed to wait for a child process", "no child");
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail_errno(fmt::format("Failed to wait for process {}", pid_));
    }
  }
  status_ = ExitStatus::from_wait_status(status);
  untrack_group(pid_);
  return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_ || pid_ <= 0) {
    return status_;
  }
  int status = 0;
  pid_t r = 0;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0) {
    if (errno != EINTR) {
      return fail_errno(fmt::format("Failed to wait for process {}", pid_));
    }
  }
  if (r == 0) {
    return std::optional<ExitStatus>();
  }
  status_ = ExitStatus::from_wait_status(status);
  untrack_group(pid_);
  return status_;
}

Result<> ChildProcess::kill_group(int signal) {
  // After the reap the group id may belong to someone else.
  if (status_ || pid_ <= 0) {
    return {};
  }
  if (::kill(-pid_, signal) != 0 && errno != ESRCH) {
    return fail_errno(fmt::format("Failed to signal process group {}", pid_));
  }
  return {};
}

Result<ProcessOutput> run_process(SpawnOptions options, std::string_view input) {
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto child = ChildProcess::spawn(options);
  if (!child) {
    return std::unexpected(child.error());
  }
  UniqueFd in = child->take_stdin();
  UniqueFd out = child->take_stdout();
  UniqueFd err = child->take_stderr();
  for (int fd : {in.get(), out.get(), err.get()}) {
    set_non_blocking(fd, true);
  }
  if (input.empty()) {
    in.reset();
  }
  ProcessOutput result;
  std::array<char, 16384> buf;
  while (in || out || err) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (in) fds[n++] = {in.get(), POLLOUT, 0};
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    if (::poll(fds.data(), n, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail_errno("Failed to wait for child output");
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      if (fds[i].fd == in.get()) {
        ssize_t w = write_no_sigpipe(in.get(), input.data(), input.size());
        if (w >= 0) {
          input.remove_prefix(static_cast<std::size_t>(w));
        } else if (errno != EAGAIN && errno != EINTR) {
          input = {};  // the child stopped reading; what it did read stands
        }
        if (input.empty()) {
          in.reset();
        }
        continue;
      }
      UniqueFd& src = fds[i].fd == out.get() ? out : err;
      std::string& dst = &src == &out ? result.stdout_text : result.stderr_text;
      ssize_t r = ::read(src.get(), buf.data(), buf.size());
      if (r > 0) {
        dst.append(buf.data(), static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        src.reset();
      }
    }
  }
  auto status = child->wait();
  if (!status) {
    return std::unexpected(status.error());
  }
  result.status = *status;
  return result;
}

}  // namespace tovan::os

namespace tovan::os {

void kill_live_child_groups(int signal) {
  std::lock_guard lock(live_groups().mutex);
  for (pid_t group : live_groups().groups) {
    ::kill(-group, signal);
  }
}

}  // namespace tovan::os
