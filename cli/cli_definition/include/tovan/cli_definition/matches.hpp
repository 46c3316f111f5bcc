#pragma once
// What the parser found on a command line, per argument id, with each value's type, and
// the getters that move values out of it into records.

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tovan/cli_definition/grammar.hpp"

namespace tovan::cli_definition::grammar {

class Matches {
public:
  struct Entry {
    std::string type;
    std::vector<std::any> values;
    bool from_command_line = false;  // false: a default, or a flag's false
  };

  Matches() = default;
  Matches(Matches&&) noexcept = default;
  Matches& operator=(Matches&&) noexcept = default;

  // Removes the id's entry and gives its first value; nothing when the id has no entry.
  // Asking for another type than the stored one is a defect of the program: it throws the
  // mismatch report.
  template <class T>
  std::optional<T> take_one(const std::string& id) {
    auto node = entries_.extract(id);
    if (node.empty() || node.mapped().values.empty()) {
      return std::nullopt;
    }
    check_type<T>(id, node.mapped());
    return std::any_cast<T>(std::move(node.mapped().values.front()));
  }

  // Removes the id's entry and gives all its values in command-line order.
  template <class T>
  std::optional<std::vector<T>> take_all(const std::string& id) {
    auto node = entries_.extract(id);
    if (node.empty()) {
      return std::nullopt;
    }
    check_type<T>(id, node.mapped());
    std::vector<T> out;
    out.reserve(node.mapped().values.size());
    for (auto& v : node.mapped().values) {
      out.push_back(std::any_cast<T>(std::move(v)));
    }
    return out;
  }

  // True when at least one member of the group was given on the command line.
  [[nodiscard]] bool group_present(const std::string& group_id) const { return present_groups_.contains(group_id); }
  [[nodiscard]] bool contains(const std::string& id) const { return entries_.contains(id); }
  [[nodiscard]] bool given(const std::string& id) const {
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.from_command_line;
  }

  // Removes the chosen sub-command and gives its name and matches.
  std::optional<std::pair<std::string, Matches>> take_subcommand() {
    if (!sub_) {
      return std::nullopt;
    }
    auto out = std::make_pair(std::move(sub_->first), std::move(*sub_->second));
    sub_.reset();
    return out;
  }
  [[nodiscard]] const std::string* subcommand_name() const { return sub_ ? &sub_->first : nullptr; }

  // Filled by the parser.
  Entry& entry(const std::string& id, const std::string& type) {
    auto& e = entries_[id];
    if (e.type.empty()) {
      e.type = type;
    }
    return e;
  }
  void mark_group(const std::string& group_id) { present_groups_.insert(group_id); }
  void set_subcommand(std::string name, Matches m) {
    sub_.emplace(std::move(name), std::make_unique<Matches>(std::move(m)));
  }

private:
  template <class T>
  static void check_type(const std::string& id, const Entry& e) {
    const std::string wanted = type_name<T>();
    if (wanted != e.type) {
      throw std::logic_error("Mismatch between definition and access of `" + id + "`. Could not downcast to " + wanted +
                             ", need to downcast to " + e.type + "\n");
    }
  }

  std::map<std::string, Entry> entries_;
  std::set<std::string> present_groups_;
  std::optional<std::pair<std::string, std::unique_ptr<Matches>>> sub_;
};

}  // namespace tovan::cli_definition::grammar
