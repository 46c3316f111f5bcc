/*
 * Sets or clears one environment variable while an Env object lives, then restores its earlier
 * state; the change is visible to the whole process.
 */
#pragma once
// A variable of the process environment set for one scope.

#include <cstdlib>
#include <optional>
#include <string>

namespace tovan::builtin_providers {

class Env {
public:
  Env(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~Env() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

private:
  std::string name_;
  // Empty means the variable was unset, so the destructor removes it.
  std::optional<std::string> old_;
};

}  // namespace tovan::builtin_providers
