#pragma once
// The value conversions that options share, and the value sets of the command line.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/cli_definition/grammar.hpp"

namespace tovan::cli_definition {

using KeyValue = std::pair<std::string, std::string>;

// "k=v" split at the first "="; "invalid KEY=VALUE: " and the text when there is none.
[[nodiscard]] std::expected<KeyValue, std::string> parse_key_value(std::string_view text);

// Decimal digits after an optional "+", at most the largest unsigned 64-bit value.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text);

// A signed 64-bit decimal reading, then the inclusive range check.
[[nodiscard]] std::expected<std::int64_t, std::string> parse_in_range(std::string_view text, std::int64_t low,
                                                                      std::int64_t high);

// One streamable HTTP extension value: its first word and an optional "timeout=N".
struct HttpExtensionSpec {
  std::string url;
  std::uint64_t timeout = 300;
  bool operator==(const HttpExtensionSpec&) const = default;
};
[[nodiscard]] HttpExtensionSpec parse_http_extension_value(std::string_view text);

enum class McpServerKind { Autovisualiser, Computercontroller, Memory, Tutorial };
// Lower-cased, spaces removed, then one of the four names; "Invalid command: " otherwise.
[[nodiscard]] std::expected<McpServerKind, std::string> parse_mcp_server_kind(std::string_view text);

enum class ServePlatform { Cli, Desktop };
enum class CompletionShell { Bash, Elvish, Fish, Powershell, Nu, Zsh };
enum class TermShell { Bash, Zsh, Fish, Nu, Powershell };

// How a run shows its turns: as text, as one JSON document at the end, or as one JSON
// event per line while it runs.
enum class OutputFormat { Text, Json, StreamJson };
// The names `--output-format` takes, in the order of the enum's members.
inline constexpr std::array<std::string_view, 3> kOutputFormatNames{"text", "json", "stream-json"};

// Converters for the grammar, each storing its own type.
namespace convert {
[[nodiscard]] grammar::Converter key_value();
[[nodiscard]] grammar::Converter unsigned_number();
[[nodiscard]] grammar::Converter u32_number();
[[nodiscard]] grammar::Converter u16_number();
[[nodiscard]] grammar::Converter path();
[[nodiscard]] grammar::Converter http_extension();
[[nodiscard]] grammar::Converter mcp_server_kind();
// A value set's canonical names mapped, in order, onto the enum's members.
template <class E>
grammar::Converter value_set(std::vector<std::string> names) {
  return [names = std::move(names)](std::string_view word) -> std::expected<grammar::Value, std::string> {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == word) {
        return grammar::Value::of(static_cast<E>(k));
      }
    }
    return std::unexpected("unknown value");
  };
}
}  // namespace convert

}  // namespace tovan::cli_definition
