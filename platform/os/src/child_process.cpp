#include "tovan/os/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <set>

#include "tovan/base/try.hpp"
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

// Every signal back to its default action, in a child between fork and exec (only
// async-signal-safe calls): no handler of ours may run there.
void default_signal_dispositions() {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) {
      ::sigaction(sig, &dfl, nullptr);
    }
  }
}

// A killed process runs no destructor, so two things end its children instead: each child
// asks the kernel for SIGKILL when its parent dies, and a small guard process, started once,
// kills the groups of the children not yet reaped when this process is gone (its pipe from
// us reads end of file). The guard catches what the first cannot: a command's own children.
namespace guard {

struct Record {
  std::int32_t op;  // 1 tracks a group, 0 forgets it
  std::int32_t group;
};

constexpr std::size_t kMaxGroups = 4096;

[[noreturn]] void run(int input) {
  // Its own session: a signal to our process group or terminal does not end the guard.
  ::setsid();
  // Out of any folder a user may want to unmount; where it fails, the folder it had does.
  (void)!::chdir("/");
  default_signal_dispositions();
  for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
    ::signal(sig, SIG_IGN);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (input != 3) {
    ::dup2(input, 3);
  }
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(null_fd, fd);
  }
  if (null_fd > 2) {
    ::close(null_fd);
  }
  static pid_t groups[kMaxGroups];
  std::size_t count = 0;
  Record record{};
  std::size_t have = 0;
  for (;;) {
    const ssize_t got = ::read(3, reinterpret_cast<char*>(&record) + have, sizeof record - have);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    have += static_cast<std::size_t>(got);
    if (have < sizeof record) {
      continue;
    }
    have = 0;
    if (record.op == 1) {
      bool known = false;
      for (std::size_t i = 0; i < count && !known; ++i) {
        known = groups[i] == record.group;
      }
      if (!known && count < kMaxGroups) {
        groups[count++] = record.group;
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        if (groups[i] == record.group) {
          groups[i] = groups[--count];
          break;
        }
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    ::kill(-groups[i], SIGKILL);
  }
  ::_exit(0);
}

// Our end of the guard's pipe, or -1 when it could not be started. Called on the spawner
// thread only.
int start() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(fds[1]);
    run(fds[0]);
  }
  ::close(fds[0]);
  return fds[1];
}

std::atomic<int>& output() {
  static std::atomic<int> fd{-1};
  return fd;
}

void tell(std::int32_t op, pid_t group) {
  const int fd = output().load();
  if (fd < 0) {
    return;
  }
  const Record record{op, static_cast<std::int32_t>(group)};
  // One record is below PIPE_BUF, so it is written whole or not at all.
  while (write_no_sigpipe(fd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

}  // namespace guard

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
  guard::tell(0, pid);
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

// What the child does between fork and exec; only async-signal-safe calls.
struct LaunchPlan {
  const char* program = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* working_folder = nullptr;
  std::array<int, 3> stream_fds{-1, -1, -1};
  std::array<bool, 3> null_streams{false, false, false};
  int report_fd = -1;
  int launch_errno = 0;
};

[[noreturn]] void fail_in_child(int report_fd) {
  const int e = errno;
  (void)::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

[[noreturn]] void run_child(const LaunchPlan& plan, pid_t parent) {
  ::setpgid(0, 0);
  // The guard learns of the group before the program can start anything in it, so that
  // a parent killed at once still has it ended.
  if (const int guard_fd = guard::output().load(); guard_fd >= 0) {
    const guard::Record record{1, static_cast<std::int32_t>(::getpid())};
    if (::write(guard_fd, &record, sizeof record) < 0 && errno == EPIPE) {
      // Signals are blocked here; a guard that is gone must not leave SIGPIPE pending.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      const timespec none{};
      ::sigtimedwait(&pipe_signal, nullptr, &none);
    }
  }
  // SIGKILL when the spawner thread, which lives as long as the process, is gone.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) {
    ::_exit(127);
  }
  // Default dispositions before any signal is let through: a handler of ours must never
  // run in the child.
  default_signal_dispositions();
  for (int target = 0; target < 3; ++target) {
    if (plan.null_streams[target]) {
      const int fd = ::open("/dev/null", O_RDWR);
      if (fd < 0 || ::dup2(fd, target) < 0) {
        fail_in_child(plan.report_fd);
      }
      if (fd != target) {
        ::close(fd);
      }
    } else if (plan.stream_fds[target] >= 0 && ::dup2(plan.stream_fds[target], target) < 0) {
      fail_in_child(plan.report_fd);
    }
  }
  // Nothing but the three standard streams reaches the program, whatever the parent
  // forgot to mark close-on-exec; the report pipe closes on exec.
  if (plan.report_fd > 3) {
    ::syscall(SYS_close_range, 3u, static_cast<unsigned>(plan.report_fd - 1), 0u);
  }
  ::syscall(SYS_close_range, static_cast<unsigned>(plan.report_fd + 1), ~0u, 0u);
  if (plan.working_folder != nullptr && ::chdir(plan.working_folder) != 0) {
    fail_in_child(plan.report_fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_in_child(plan.report_fd);
}

// The death signal of a child follows the thread that forked it, not the process: every
// child is forked on one thread that never ends, with every signal blocked.
class Spawner {
public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // never destroyed: the thread outlives statics
    return *spawner;
  }

  pid_t launch(LaunchPlan& plan) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return job_ == nullptr; });
    job_ = &plan;
    result_.reset();
    ready_.notify_all();
    ready_.wait(lock, [this] { return result_.has_value(); });
    const pid_t pid = *result_;
    job_ = nullptr;
    result_.reset();
    ready_.notify_all();
    return pid;
  }

private:
  Spawner() {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([this] { serve(); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void serve() {
    // Named, so that a count of the process's threads can tell it from passing ones.
    pthread_setname_np(pthread_self(), "tovan-spawner");
    guard::output().store(guard::start());
    const pid_t self = ::getpid();
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return job_ != nullptr && !result_.has_value(); });
      LaunchPlan& plan = *job_;
      const pid_t pid = ::fork();
      if (pid == 0) {
        run_child(plan, self);
      }
      if (pid < 0) {
        plan.launch_errno = errno;
      } else {
        ::setpgid(pid, pid);  // either side may run first
      }
      result_ = pid;
      ready_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  LaunchPlan* job_ = nullptr;
  std::optional<pid_t> result_;
};

pid_t launch_on_spawner_thread(LaunchPlan& plan) { return Spawner::instance().launch(plan); }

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
  TOVAN_TRY(auto program, find_program(name, envp_text));

  ChildProcess child;
  std::array<UniqueFd, 3> child_ends;  // closed in the parent once the child has them
  const std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  std::array<UniqueFd*, 3> parent_ends{&child.stdin_, &child.stdout_, &child.stderr_};
  LaunchPlan plan;
  for (int target = 0; target < 3; ++target) {
    switch (modes[target]) {
      case Stdio::Inherit: break;
      case Stdio::Null: plan.null_streams[target] = true; break;
      case Stdio::Pipe: {
        TOVAN_TRY(auto p, make_pipe());
        // The child reads stdin from the read end and writes the others to the write end.
        int child_index = target == 0 ? 0 : 1;
        child_ends[target] = std::move((p)[child_index]);
        *parent_ends[target] = std::move((p)[1 - child_index]);
        plan.stream_fds[target] = child_ends[target].get();
        break;
      }
    }
  }
  TOVAN_TRY(auto report, make_pipe());
  plan.report_fd = report[1].get();
  plan.program = program.c_str();
  if (options.working_folder) {
    plan.working_folder = options.working_folder->c_str();
  }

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
  plan.argv = argv.data();
  plan.envp = envp.data();

  const pid_t pid = launch_on_spawner_thread(plan);
  if (pid < 0) {
    return fail_errno(what, plan.launch_errno);
  }
  report[1].reset();
  // The child's report: nothing once exec succeeded (the pipe closes on exec), else its errno.
  int child_errno = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0].get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    guard::tell(0, pid);
    return fail_errno(what, child_errno);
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
  TOVAN_TRY(auto child, ChildProcess::spawn(options));
  UniqueFd in = child.take_stdin();
  UniqueFd out = child.take_stdout();
  UniqueFd err = child.take_stderr();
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
  TOVAN_TRY(auto status, child.wait());
  result.status = status;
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
