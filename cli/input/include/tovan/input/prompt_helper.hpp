#pragma once
// The line editor's helper at the interactive prompt: Tab completion of slash commands,
// their arguments and file paths, and the hint shown under an empty line. Prompt, provider
// and model names come from the session's completion cache; skills and files are looked up
// on the spot.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/input/completion_cache.hpp"

namespace tovan::input {

struct CompletionCandidate {
  std::string display;
  std::string replacement;  // replaces the line from `start` to the cursor
  friend bool operator==(const CompletionCandidate&, const CompletionCandidate&) = default;
};

struct Completion {
  std::size_t start = 0;
  std::vector<CompletionCandidate> candidates;
};

class PromptHelper {
public:
  // What the helper asks of the world; the defaults are the process's own.
  struct Sources {
    // Names of the discovered skills for the current folder, asked on every request.
    std::function<std::vector<std::string>()> skill_names;
    // The configured provider, used when the cache knows no current one.
    std::function<std::optional<std::string>()> configured_provider;
    // The newline key shown by the hint.
    std::function<char32_t()> newline_key;
  };

  explicit PromptHelper(std::shared_ptr<CompletionCache> cache);
  PromptHelper(std::shared_ptr<CompletionCache> cache, Sources sources);

  // Never fails: anything it cannot complete gives no candidates.
  [[nodiscard]] Completion complete(std::string_view line, std::size_t cursor) const;
  // The hint under the line; a typed line resets the hint state.
  [[nodiscard]] std::optional<std::string> hint(std::string_view line, std::size_t cursor) const;

  [[nodiscard]] const std::shared_ptr<CompletionCache>& cache() const { return cache_; }

private:
  Completion complete_model(std::string_view line) const;
  Completion complete_prompt(std::string_view line) const;
  Completion complete_skills(std::string_view line) const;

  std::shared_ptr<CompletionCache> cache_;
  Sources sources_;
};

// File-name completion of one word: the folder part resolved against the working folder
// ("~" is the home folder), entries matched case-insensitively, folders ending in "/".
// `start` is the offset in the word where the replaced path begins.
[[nodiscard]] Completion complete_path_word(std::string_view word);

}  // namespace tovan::input
