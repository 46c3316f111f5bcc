#pragma once
// Smaller settings read or written at one place each: session naming, the recipe check
// time limits, the experiment switches, the prompt editor and the user's slash-command
// mappings. Each is an ordinary key, so its upper-case variable overrides the files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovan/config/config.hpp"

namespace tovan::config {

struct SlashCommandMapping {
  std::string command;      // the word typed after the slash
  std::string recipe_path;  // the recipe file it runs
  friend bool operator==(const SlashCommandMapping&, const SlashCommandMapping&) = default;
};

template <>
struct ValueCodec<SlashCommandMapping> {
  static std::expected<SlashCommandMapping, std::string> decode(const YamlValue& v, ValueSource src);
  static YamlValue encode(const SlashCommandMapping& m);
};

// TOVAN_DISABLE_SESSION_NAMING as a boolean; false when not set or unreadable.
[[nodiscard]] bool session_naming_disabled(const Config& config);

// The recipe's own limit, else the setting read as an unsigned count of seconds, else 300
// (retry checks) or 600 (the on-failure command). Never fail.
[[nodiscard]] std::uint64_t recipe_retry_timeout(const Config& config,
                                                 std::optional<std::uint64_t> recipe_timeout);
[[nodiscard]] std::uint64_t recipe_on_failure_timeout(const Config& config,
                                                      std::optional<std::uint64_t> recipe_timeout);

// The `experiments` map; the store's error (not found included) is returned unchanged.
[[nodiscard]] ConfigResult<std::map<std::string, bool>> experiments(const Config& config);

// TOVAN_PROMPT_EDITOR: text is the editor; null or not set is none; another type is the
// store's deserialisation error.
[[nodiscard]] ConfigResult<std::optional<std::string>> prompt_editor(const Config& config);

// Replaces the whole `slash_commands` key (an empty list is written, not removed).
[[nodiscard]] ConfigResult<> save_slash_commands(const Config& config,
                                                 std::vector<SlashCommandMapping> commands);

}  // namespace tovan::config
