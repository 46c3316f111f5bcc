#pragma once
// The system prompt of a turn: the "system.md" template (the user's copy in the prompts
// folder, else the built-in one, or the agent's override) rendered with the running
// extensions and the mode, then the agent's extra sections under one heading.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tovan/hints/subdirectory_hints.hpp>
#include <tovan/provider/provider.hpp>

namespace tovan::agent {

struct ExtensionPromptInfo {
  std::string name;
  std::string instructions;
  bool has_resources = false;
};

// What the agent keeps between turns.
class PromptManager {
public:
  // `created` gives the date-time text ("%Y-%m-%d %H:00 +00:00", UTC).
  explicit PromptManager(std::chrono::system_clock::time_point created = std::chrono::system_clock::now());

  // Inserts the section, or replaces the text of an existing key in place.
  void extend(std::string key, std::string text);
  // Drops the section of the key; the others keep their order.
  void remove(std::string_view key);
  void set_override_template(std::optional<std::string> text) { override_template_ = std::move(text); }
  // Adds the hint sections of the folders below the working folder that these paths
  // point into, each folder once for the life of the manager; true when one was added
  // or replaced.
  bool add_subdirectory_hints(const std::vector<std::filesystem::path>& touched,
                              const std::filesystem::path& working_dir);

  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& sections() const { return sections_; }
  [[nodiscard]] const std::string& date_time() const { return date_time_; }
  [[nodiscard]] const std::optional<std::string>& override_template() const { return override_template_; }

private:
  std::vector<std::pair<std::string, std::string>> sections_;
  std::string date_time_;
  std::optional<std::string> override_template_;
  hints::SubdirectoryHints subdirectory_hints_;
};

struct SystemPromptRequest {
  std::vector<ExtensionPromptInfo> extensions;
  std::vector<std::pair<std::string, std::string>> own_sections;
  std::optional<std::string> hints;
  bool enable_subagents = false;
  bool code_execution_mode = false;
  bool include_extensions = true;
  std::optional<provider::TovanMode> mode;  // none: the TOVAN_MODE setting, else auto
  // Where the user's "system.md" is looked for; none: the configuration folder's.
  std::optional<std::filesystem::path> prompts_dir;

  [[nodiscard]] std::string build(const PromptManager& store) const;
};

inline constexpr std::string_view kFallbackSystemPrompt = "You are Quorin Assistant, a general-purpose AI agent.";

}  // namespace tovan::agent
