#pragma once
// Sets or clears an environment variable for a scope and puts the old value back.
//
//   tovan::scoped_env::ScopedEnv key("OPENAI_API_KEY", "sk-1");
//   tovan::scoped_env::ScopedEnv none("TOVAN_MODEL", nullptr);   // cleared

#include <optional>
#include <string>
#include <utility>

namespace tovan::scoped_env {

class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  // A null value clears the variable.
  ScopedEnv(std::string name, const char* value)
      : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tovan::scoped_env
