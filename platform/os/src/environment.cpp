/*
 * Reads environment variables, either live from the process or from a map held in memory, behind
 * one interface so that callers can be handed either. A lookup of an absent variable gives an
 * empty optional, and get_non_empty treats an empty value the same way. A map filled by copy_of is
 * a snapshot: changing it leaves the process environment alone.
 */
#include "tovan/os/environment.hpp"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tovan::os {

std::optional<std::string> Environment::get_non_empty(std::string_view name) const {
  auto v = get(name);
  if (v && v->empty()) {
    return std::nullopt;
  }
  return v;
}

namespace {

class ProcessEnvironment final : public Environment {
public:
  std::optional<std::string> get(std::string_view name) const override {
    // A name with '=' or NUL can never be set; getenv would misread it.
    if (name.empty() || name.find('=') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) {
      return std::nullopt;
    }
    return std::string(v);
  }

  // Going through a map also means the variables come back sorted by name, not in the order of
  // environ.
  std::vector<std::pair<std::string, std::string>> all() const override {
    // Of duplicate entries the first is the one getenv returns; emplace keeps it.
    std::map<std::string, std::string> vars;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      // Only the first '=' splits an entry, so "A=b=c" gives the name A and the value b=c. An
      // entry without '=' or with nothing before it has no usable name.
      if (eq == std::string_view::npos || eq == 0) {
        continue;
      }
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return {vars.begin(), vars.end()};
  }
};

}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment env;
  return env;
}

MapEnvironment MapEnvironment::copy_of(const Environment& other) {
  MapEnvironment m;
  // all() returns its own vector, which lives for the whole loop, so its strings can be moved out
  // instead of copied.
  for (auto& [k, v] : other.all()) {
    m.vars_.emplace(std::move(k), std::move(v));
  }
  return m;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::vector<std::pair<std::string, std::string>> MapEnvironment::all() const {
  return {vars_.begin(), vars_.end()};
}

MapEnvironment& MapEnvironment::set(std::string name, std::string value) {
  vars_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

MapEnvironment& MapEnvironment::remove(std::string_view name) {
  auto it = vars_.find(name);
  if (it != vars_.end()) {
    vars_.erase(it);
  }
  return *this;
}

}  // namespace tovan::os
