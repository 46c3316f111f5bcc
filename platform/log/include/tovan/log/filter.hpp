#pragma once
// Log filter directives: "target=level" or a bare level, comma-separated. A record's
// target matches a directive when it begins with the directive's target (plain text, so
// "tovan" covers "tovan_cli::session"); the longest matching target decides, and a bare
// level covers the records no targeted directive matches. Levels: trace, debug, info,
// warn, error, off (any letter case).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/log/level.hpp"

namespace tovan::log {

// The variable that overrides the file filter.
inline constexpr std::string_view kFilterVariable = "TOVAN_LOG";

struct Directive {
  std::optional<std::string> target;  // absent: a bare level
  std::optional<Level> level;         // absent: off
  friend bool operator==(const Directive&, const Directive&) = default;
};

class Filter {
public:
  // No directives: admits nothing.
  Filter() = default;

  static Result<Directive> parse_directive(std::string_view text);
  // Every directive must parse; blank items between commas are skipped.
  static Result<Filter> parse(std::string_view text);
  // A single bare level.
  static Filter level_floor(Level level);

  // The file filter of a component. A set, valid UTF-8 value of the filter variable whose
  // directives all parse is the whole filter (so a set but empty value admits nothing).
  // Otherwise: "mcp_client=info", "tovan=info", bare warn, then each extra directive that
  // parses, in order.
  static Filter from_variable(const std::optional<std::string>& value,
                              const std::vector<std::string>& extra_directives);

  void add(Directive directive);

  [[nodiscard]] bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive admits; absent when nothing can pass.
  [[nodiscard]] std::optional<Level> most_verbose() const;
  [[nodiscard]] const std::vector<Directive>& directives() const { return directives_; }

private:
  std::vector<Directive> directives_;
};

}  // namespace tovan::log
