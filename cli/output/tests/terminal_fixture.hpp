#pragma once
// A captured console over a fixed environment and a configuration store in a temporary
// folder, for the printers' tests. on_fresh_thread runs a step with the theme read anew
// and on a new thread, as a new session would.

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tovan/config/config.hpp"
#include "tovan/output/theme.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/settings.hpp"
#include "tovan/output/spinner.hpp"

namespace tovan::output::testing {

class Terminal {
public:
  explicit Terminal(bool tty = true, os::MapEnvironment env = {}, std::string input = {})
      : env_(std::move(env)), in_(std::move(input)), folder_(*os::TempFolder::create()) {
    Spinner::set_ticking(false);
    console_.out = &out_;
    console_.err = &err_;
    console_.in = &in_;
    console_.out_is_tty = tty;
    console_.err_is_tty = tty;
    console_.in_is_tty = tty;
    console_.environment = &env_;
    console_.width = [this] { return width; };
    config_ = config::Config::for_folder(folder_.path(), env_);
    console_scope_ = std::make_unique<ScopedConsole>(console_);
    settings_scope_ = std::make_unique<ScopedSettings>(*config_);
  }

  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }
  void clear() {
    out_.str({});
    err_.str({});
  }
  Console& console() { return console_; }
  const config::Config& config() const { return *config_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  std::optional<unsigned> width;

private:
  os::MapEnvironment env_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::istringstream in_;
  os::TempFolder folder_;
  Console console_;
  std::unique_ptr<config::Config> config_;
  std::unique_ptr<ScopedConsole> console_scope_;
  std::unique_ptr<ScopedSettings> settings_scope_;
};

template <class F>
void on_fresh_thread(F&& f) {
  reset_theme();
  std::thread(std::forward<F>(f)).join();
}

}  // namespace tovan::output::testing
