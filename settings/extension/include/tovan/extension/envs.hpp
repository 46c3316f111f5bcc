#pragma once
// The environment variables an extension receives. Every non-empty map is built by
// Envs::create, which drops names that could redirect how the child process loads code
// or finds its tools (PATH, LD_PRELOAD, ...), so no source of variables can set them.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace tovan::extension {

class Envs {
public:
  using Map = std::map<std::string, std::string>;

  Envs() = default;
  // Drops every deny-listed name (ASCII case ignored) with a warning naming it.
  static Envs create(Map entries);

  [[nodiscard]] const Map& entries() const { return entries_; }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] Map::const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] Map::const_iterator end() const { return entries_.end(); }
  [[nodiscard]] bool contains(std::string_view name) const { return entries_.find(std::string(name)) != entries_.end(); }

  friend bool operator==(const Envs&, const Envs&) = default;

private:
  Map entries_;
};

// Whether a variable name is on the deny-list (whole names, ASCII case ignored).
[[nodiscard]] bool is_disallowed_env_var(std::string_view name);

}  // namespace tovan::extension
