#pragma once
// The conversation as the plain text the per-turn agents read on their standard input.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/provider_error.hpp"

namespace tovan::cli_agents {

// Image files handed to Codex with "-i"; removed when the list goes.
class ImageFiles {
public:
  ImageFiles() = default;
  ImageFiles(ImageFiles&&) noexcept = default;
  ImageFiles& operator=(ImageFiles&&) noexcept;
  ImageFiles(const ImageFiles&) = delete;
  ~ImageFiles();
  void add(std::filesystem::path p) { paths_.push_back(std::move(p)); }
  [[nodiscard]] const std::vector<std::filesystem::path>& paths() const { return paths_; }

private:
  void remove_all();
  std::vector<std::filesystem::path> paths_;
};

struct CodexPrompt {
  std::string text;
  ImageFiles images;
};

// The Codex transcript: agent-visible messages only, images written to files.
[[nodiscard]] std::expected<CodexPrompt, provider::ProviderError> build_codex_prompt(
    std::string_view system, const std::vector<conversation::Message>& messages,
    const std::filesystem::path& images_folder);

// The Cursor agent transcript: every message, tool calls as "Tool Use:" lines.
[[nodiscard]] std::string build_cursor_prompt(std::string_view system,
                                              const std::vector<conversation::Message>& messages);

}  // namespace tovan::cli_agents
