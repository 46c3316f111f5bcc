/*
 * Sets up the folder, the environment and the global configuration on the first call of root() and
 * returns the same path afterwards, so a test has to call it before it touches configuration.
 */
#pragma once
// One configuration store over a private folder for the whole test program, removed as
// the program ends.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/exit_removal.hpp"

namespace tovan::dictation::testing {

inline const std::filesystem::path& root() {
  static const std::filesystem::path dir = [] {
    auto base = std::filesystem::temp_directory_path() / ("tovan-dictation-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base / "config" / "custom_providers");
    os::remove_at_exit(base);
    ::setenv("TOVAN_PATH_ROOT", base.c_str(), 1);
    // Keys and hosts inherited from the developer's shell would otherwise decide tests that expect
    // them to be missing.
    for (const char* name : {"TOVAN_PROVIDER", "TOVAN_MODEL", "OPENAI_API_KEY", "OPENAI_HOST", "OPENAI_BASE_URL",
                             "GROQ_API_KEY", "ELEVENLABS_API_KEY", "GOOGLE_API_KEY", "GOOGLE_HOST"}) {
      ::unsetenv(name);
    }
    config::Config::install_global(config::Config::for_folder(base / "config", os::process_environment()));
    return base;
  }();
  return dir;
}

}  // namespace tovan::dictation::testing
