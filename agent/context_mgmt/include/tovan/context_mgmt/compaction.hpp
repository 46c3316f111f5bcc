#pragma once
// Compaction of a conversation: the model writes a summary that stands in for everything
// so far. Nothing is deleted: the old messages stay, hidden from the model, and the
// summary, a short continuation note and (for automatic compaction) the user's last
// request follow, visible to the model only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::context_mgmt {

using conversation::Message;

inline constexpr std::string_view kManualContinuation =
    "Your context was compacted at the user's request. The previous message contains a summary of the conversation "
    "so far.\nDo not mention that you read a summary or that conversation summarization occurred.\nJust continue "
    "the conversation naturally based on the summarized context.";
inline constexpr std::string_view kResumeContinuation =
    "Your context was compacted. The previous message contains a summary of the conversation so far.\nDo not "
    "mention that you read a summary or that conversation summarization occurred.\nJust continue the conversation "
    "naturally based on the summarized context.";
inline constexpr std::string_view kToolWorkContinuation =
    "Your context was compacted. The previous message contains a summary of the conversation so far.\nDo not "
    "mention that you read a summary or that conversation summarization occurred.\nContinue calling tools as "
    "necessary to complete the task.";

// What the user reads around a compaction, the same on every road that runs one.
inline constexpr std::string_view kCompactingProgressText = "tovan is compacting the conversation...";
inline constexpr std::string_view kCompactionCompleteText = "Compaction complete";
// `threshold` is the share of the context limit that was exceeded; shown as a whole percentage.
std::string compaction_threshold_text(double threshold);
// What the user reads when a compaction the turn needed failed; no answer follows. The
// error ends with one stop, its own or an added one.
std::string compaction_failure_text(std::string_view error);

struct CompactionResult {
  std::vector<Message> messages;
  provider::ProviderUsage usage;
  std::int32_t token_count = 0;
};

// The texts of "compaction.md" and "compaction_summary.md": the user's copies in
// `prompts_dir` when they exist, else the built-in ones.
[[nodiscard]] Result<std::pair<std::string, std::string>> load_compaction_templates(
    const std::optional<std::filesystem::path>& prompts_dir);

// The tokens of the agent-visible messages, each counted alone.
[[nodiscard]] Result<std::int32_t> count_message_tokens(const std::vector<Message>& messages);

// Reads its inputs only; the caller stores the result. `prompts_dir` none means the
// user's configuration folder.
async::Task<Result<CompactionResult>> compact_messages(provider::ProviderPtr provider, std::string session_id,
                                                       provider::ModelConfig config, std::vector<Message> messages,
                                                       bool manual,
                                                       std::optional<std::filesystem::path> prompts_dir = std::nullopt);

}  // namespace tovan::context_mgmt
