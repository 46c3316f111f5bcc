/*
 * Maps the tool name a model asked for to one of the offered tools. An exact match wins at once;
 * otherwise the name is trimmed, loses one "functions" prefix and is compared with several
 * spellings of each tool. A looser match counts only if it leads to a single tool name, and all
 * failures give the same error listing what is available.
 */
#include "tool_routing.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "tovan/extension_manager/tool_metadata.hpp"

namespace tovan::extension_manager {

namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The white-space code point that starts at `i` (its length in `len`), or none.
std::optional<std::uint32_t> decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  // Rejects a stray continuation byte, and a sequence that would run past the end, before its
  // bytes are read.
  if (len == 0 || i + len > s.size()) return std::nullopt;
  std::uint32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C2 A0 starts as 2, and (2 << 6) | 0x20 gives 0xA0, the
    // no-break space.
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

// The start of the last code point before `end`.
std::size_t last_start(std::string_view s, std::size_t end) {
  // Needs end > 0. The walk back stops after four bytes, the longest UTF-8 sequence.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

mcp::ErrorObject not_found(const std::vector<mcp::Tool>& tools, const std::string& requested) {
  std::string names;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i > 0) names += ", ";
    names += tools[i].name;
  }
  mcp::ErrorObject e;
  e.code = kResourceNotFound;
  e.message = fmt::format("Tool '{}' not found. Available tools: [{}]", requested, names);
  return e;
}

// The pointer leads into the given vector, and the first of several equal names wins.
const mcp::Tool* exact(const std::vector<mcp::Tool>& tools, std::string_view name) {
  for (const auto& t : tools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    auto cp = decode_at(text, begin, len);
    if (!cp || !is_white_space(*cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_start(text, end);
    std::size_t len = 0;
    auto cp = decode_at(text, start, len);
    // The code point must end exactly at `end`. For a space followed by a stray 0x80, the start
    // found is the space with length 1, so trimming stops instead of dropping the bad byte.
    if (!cp || start + len != end || !is_white_space(*cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::expected<RoutedTool, mcp::ErrorObject> find_routed_tool(const std::vector<mcp::Tool>& tools,
                                                             const std::string& requested) {
  if (const mcp::Tool* t = exact(tools, requested)) return RoutedTool{t, requested};

  std::string_view n = trim_unicode_space(requested);
  // Both prefixes are ten characters long, and one of them is removed once.
  if (n.size() >= 10 && (n.starts_with("functions.") || n.starts_with("functions:"))) n.remove_prefix(10);

  std::optional<std::string> match;
  for (const auto& tool : tools) {
    const std::string& t = tool.name;
    if (t == requested) continue;
    bool hit = n == t;
    if (!hit) {
      if (auto sep = t.find("__"); sep != std::string::npos) {
        // Splits at the first "__", so a tool named "dev__shell" also answers to "dev.shell".
        hit = n == fmt::format("{}.{}", std::string_view(t).substr(0, sep), std::string_view(t).substr(sep + 2));
      }
    }
    if (!hit) {
      if (auto owner = extension_name_from_meta(tool)) {
        hit = n == fmt::format("{}.{}", *owner, t) || n == fmt::format("{}__{}", *owner, t);
      }
    }
    if (!hit) continue;
    // Two different names that both fit are ambiguous and count as not found; a second tool with
    // the same name is no conflict.
    if (match && *match != t) return std::unexpected(not_found(tools, requested));
    match = t;
  }
  if (!match) return std::unexpected(not_found(tools, requested));
  const mcp::Tool* resolved = exact(tools, *match);
  if (resolved == nullptr) return std::unexpected(not_found(tools, requested));
  return RoutedTool{resolved, *match};
}

}  // namespace tovan::extension_manager
