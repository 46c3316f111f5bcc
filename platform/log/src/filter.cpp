/*
 * Turns a comma-separated list of directives into a Filter and decides from it whether a level and
 * target may pass. Parsing cuts the text into items, checks each one and appends it to directives_
 * in the order given; enabled() then scans that list on each question. Order counts only between
 * directives of equal standing, where the later one holds. most_verbose() boils the same list down
 * to one level, which serves as a cheap bound before any target is compared.
 */
#include "tovan/log/filter.hpp"

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tovan::log {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale. The size check must come
// first, because this form of std::equal would read past a shorter b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// nullopt: not a level; a value holding nullopt: "off".
std::optional<std::optional<Level>> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Level>, 5> kLevels{{
      {"trace", Level::trace},
      {"debug", Level::debug},
      {"info", Level::info},
      {"warn", Level::warn},
      {"error", Level::error},
  }};
  for (const auto& [name, level] : kLevels) {
    if (iequals(text, name)) {
      return std::optional<Level>(level);
    }
  }
  if (iequals(text, "off")) {
    // The outer optional is set and the inner one empty; a plain std::nullopt here would mean "not
    // a level".
    return std::optional<Level>();
  }
  return std::nullopt;
}

// Module-path characters; anything else (span or field qualifiers, blanks) is not ours.
bool valid_target(std::string_view target) {
  // all_of accepts an empty range, so the first test is what rejects "=info".
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

// "off" ranks one above error, so no level reaches it.
int rank(std::optional<Level> level) { return level ? static_cast<int>(*level) : static_cast<int>(Level::error) + 1; }

}  // namespace

Result<Directive> Filter::parse_directive(std::string_view text) {
  const std::string_view d = base::trim_whitespace(text, base::Whitespace::ascii);
  const auto eq = d.find('=');
  if (eq == std::string_view::npos) {
    // Without '=' the text must be a level: "tovan" alone is an error, not a target.
    if (auto level = parse_level(d)) {
      return Directive{std::nullopt, *level};
    }
    return fail(fmt::format("invalid log directive `{}`", d));
  }
  const std::string_view target = base::trim_whitespace(d.substr(0, eq), base::Whitespace::ascii);
  const auto level = parse_level(base::trim_whitespace(d.substr(eq + 1), base::Whitespace::ascii));
  if (!valid_target(target) || !level) {
    return fail(fmt::format("invalid log directive `{}`", d));
  }
  return Directive{std::string(target), *level};
}

Result<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    const auto comma = text.find(',');
    // With no comma left, substr(0, npos) takes the whole rest.
    const std::string_view item = text.substr(0, comma);
    if (!base::trim_whitespace(item, base::Whitespace::ascii).empty()) {
      TOVAN_TRY(auto d, parse_directive(item));
      filter.add(std::move(d));
    }
    if (comma == std::string_view::npos) {
      break;
    }
    // Must stay behind the break: npos + 1 wraps to 0, and the loop would repeat the last item
    // forever.
    text.remove_prefix(comma + 1);
  }
  return filter;
}

Filter Filter::level_floor(Level level) {
  Filter f;
  f.add(Directive{std::nullopt, level});
  return f;
}

Filter Filter::from_variable(const std::optional<std::string>& value,
                             const std::vector<std::string>& extra_directives) {
  // A usable value replaces defaults and extras alike. An empty one parses to no directives and so
  // silences everything, while a single bad item sends the whole value to the defaults.
  if (value && base::is_valid_utf8(*value)) {
    if (auto parsed = parse(*value)) {
      return std::move(*parsed);
    }
  }
  Filter f;
  f.add(Directive{"mcp_client", Level::info});
  f.add(Directive{"tovan", Level::info});
  f.add(Directive{std::nullopt, Level::warn});
  // Added last, so an extra with the same target as a default overrides it; one that does not
  // parse is skipped.
  for (const auto& extra : extra_directives) {
    if (auto d = parse_directive(extra)) {
      f.add(std::move(*d));
    }
  }
  return f;
}

void Filter::add(Directive directive) { directives_.push_back(std::move(directive)); }

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* bare = nullptr;
  for (const auto& d : directives_) {
    if (!d.target) {
      bare = &d;  // the last bare level wins
    } else if (target.starts_with(*d.target) && (best == nullptr || d.target->size() >= best->target->size())) {
      best = &d;  // the longest target wins; among equals the last
    }
  }
  // A matching target beats the bare level even when it is stricter. For "tovan::agents::reply",
  // "tovan::agents" (13 characters) beats "tovan" (5).
  const Directive* decides = best != nullptr ? best : bare;
  return decides != nullptr && static_cast<int>(level) >= rank(decides->level);
}

std::optional<Level> Filter::most_verbose() const {
  int lowest = rank(std::nullopt);
  for (const auto& d : directives_) {
    lowest = std::min(lowest, rank(d.level));
  }
  // The rank of "off" is not a Level and must not be cast to one.
  if (lowest > static_cast<int>(Level::error)) {
    return std::nullopt;
  }
  return static_cast<Level>(lowest);
}

}  // namespace tovan::log
