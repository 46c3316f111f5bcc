/*
 * Gives the session builder's tests a common base, so that a test can write configuration, create
 * sessions and read what was printed without touching the user's own files. Every test gets a
 * fresh fixture, so nothing carries over between tests.
 */
#pragma once
// A configuration folder with its own environment, a real session store in a temporary
// folder, the runtime to drive the builder's steps, and the console captured.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/config/config.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/output/console.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/scoped_env/scoped_env.hpp>

namespace tovan::session_builder::testing {

class BuilderFixture : public ::testing::Test {
protected:
  // The body runs after the members are initialized, so the temporary folder already exists when
  // the store is created in it.
  BuilderFixture() {
    storage = session::SessionStorage::create(folder.path() / "data").value();
    sessions = std::make_shared<session::SessionManager>(storage);
    console.out = &out;
    console.err = &err;
    console.in = &in;
  }

  // The store over the folder, seeing only `env`.
  config::Config& config() {
    // Made on first use, which lets a test write its file and fill the environment beforehand.
    if (!config_) config_ = config::Config::for_folder(folder.path() / "config", env);
    return *config_;
  }

  void write_config(const std::string& yaml) {
    std::filesystem::create_directories(folder.path() / "config");
    // The stream is a temporary, closed at the end of the statement, so the text is written out by
    // then. A second call replaces the file.
    std::ofstream(folder.path() / "config" / "config.yaml") << yaml;
  }

  std::string create_session(const std::filesystem::path& dir, session_record::SessionType type = session_record::SessionType::User) {
    auto s = runtime.block_on(sessions->create_session(dir, "test", type, provider::TovanMode::Auto));
    EXPECT_TRUE(s) << s.error().message;
    // The expectation does not stop the test, so a failure hands back an empty id.
    return s ? s->id : std::string();
  }

  // Declared first because the members below use its path; it is also destroyed last.
  os::TempFolder folder = os::TempFolder::create().value();
  ::tovan::scoped_env::ScopedEnv xdg{"XDG_CONFIG_HOME", (folder.path() / "xdg").string()};
  os::MapEnvironment env;
  std::shared_ptr<session::SessionStorage> storage;
  std::shared_ptr<session::SessionManager> sessions;
  async::Runtime runtime;
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  output::Console console;
  output::ScopedConsole scoped{console};

private:
  std::unique_ptr<config::Config> config_;
};

}  // namespace tovan::session_builder::testing
