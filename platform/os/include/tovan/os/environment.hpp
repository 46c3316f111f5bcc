#pragma once
// Environment variables behind an interface, so that code which reads them can be tested
// with a fixed set instead of the process's own.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovan::os {

class Environment {
public:
  virtual ~Environment() = default;

  // The value of the variable, or nothing when it is not set. An empty value is set.
  [[nodiscard]] virtual std::optional<std::string> get(std::string_view name) const = 0;
  // Every variable as name and value, sorted by name.
  [[nodiscard]] virtual std::vector<std::pair<std::string, std::string>> all() const = 0;

  // The value when it is set and not empty.
  [[nodiscard]] std::optional<std::string> get_non_empty(std::string_view name) const;
};

// The environment of this process, read live on every call. Changing the process
// environment (setenv) while other threads read it is not safe; the program never does.
[[nodiscard]] const Environment& process_environment();

// A fixed set of variables, for tests and for building a child's environment.
class MapEnvironment final : public Environment {
public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars)
      : vars_(vars) {}
  // A copy of another environment's variables.
  static MapEnvironment copy_of(const Environment& other);

  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override;
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> all() const override;

  MapEnvironment& set(std::string name, std::string value);
  MapEnvironment& remove(std::string_view name);

private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace tovan::os
