#pragma once
// A plugin's hooks file read into rules grouped by event.
//
//   auto rules = hooks::load_hooks_file(root / "hooks" / "hooks.json", "lint", root);

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tovan/base/error.hpp>

#include "tovan/hooks/hook_event.hpp"

namespace tovan::hooks {

// A compiled regular expression searched anywhere in a text (Unicode, Perl-like).
class Matcher {
public:
  // The engine's message on failure.
  static std::expected<Matcher, std::string> compile(std::string_view pattern);
  [[nodiscard]] bool search(std::string_view text) const;
  [[nodiscard]] const std::string& pattern() const { return pattern_; }

private:
  std::shared_ptr<void> code_;
  std::string pattern_;
};

enum class OnFailure { Allow, Block };

struct CommandAction {
  std::string command;
  std::chrono::seconds timeout{30};
  OnFailure on_failure = OnFailure::Allow;
};

struct HookRule {
  std::string plugin;
  std::filesystem::path plugin_root;
  std::vector<CommandAction> actions;  // never empty
  std::optional<Matcher> matcher;      // none: every occurrence

  [[nodiscard]] bool applies_to(const std::optional<std::string>& matcher_context) const;
};

using HookRules = std::unordered_map<HookEvent, std::vector<HookRule>>;

[[nodiscard]] Result<HookRules> load_hooks_file(const std::filesystem::path& path, const std::string& plugin,
                                                const std::filesystem::path& plugin_root);
// The same from the file's text; `path` only names the file in errors.
[[nodiscard]] Result<HookRules> parse_hooks_text(std::string_view text, const std::filesystem::path& path,
                                                 const std::string& plugin,
                                                 const std::filesystem::path& plugin_root);

}  // namespace tovan::hooks
