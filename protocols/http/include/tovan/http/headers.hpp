#pragma once
// An ordered list of HTTP header fields; names compare without regard to ASCII case.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovan::http {

// Token characters only, at least one.
bool valid_header_name(std::string_view name);
// Any byte but control characters other than tab (and DEL).
bool valid_header_value(std::string_view value);
bool iequals(std::string_view a, std::string_view b);

class HeaderMap {
public:
  using Field = std::pair<std::string, std::string>;

  // Replaces every earlier field of the name.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  // Appends text to the value of the last field (a folded header line).
  void extend_last(std::string_view more);
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> get_all(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return get(name).has_value(); }
  [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
  [[nodiscard]] bool empty() const { return fields_.empty(); }

  friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

private:
  std::vector<Field> fields_;
};

}  // namespace tovan::http
