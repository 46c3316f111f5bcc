#pragma once
// Short generated names for young sessions: a recipe's title, the first words of the
// user's messages for providers that run their own tools, or one completion of the
// provider with the naming prompt. A name the user chose is never replaced, scheduled
// sessions are never named.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/provider/provider.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::session::naming {

inline constexpr std::size_t max_title_chars = 100;

// The model settings for a session without stored ones, for the given provider name:
// by default the configured model (TOVAN_MODEL) completed from the configuration.
using DefaultModelConfig = std::function<Result<provider::ModelConfig>(std::string_view provider_name)>;

struct NamingOptions {
  DefaultModelConfig default_model_config;  // the global configuration's when not set
};

// Nothing when no name was due or it would not change.
Task<Result<std::optional<SessionNameUpdate>>> generate_session_name(SessionManager manager, std::string session_id,
                                                                     std::shared_ptr<provider::Provider> provider,
                                                                     NamingOptions options = {});

// User messages the user sees, with their user-facing text; at most three.
[[nodiscard]] std::vector<std::string> first_user_messages(const session_record::Conversation& conversation);
// The user prompt of the naming completion.
[[nodiscard]] std::string naming_prompt(const std::string& working_dir, const std::vector<std::string>& messages);
// Removes tag pairs with what they enclose, then single leftover tags.
[[nodiscard]] std::string strip_tags(std::string_view text);
// A long answer's last quoted span of 2 to 8 words, else its last non-blank line.
[[nodiscard]] std::string extract_title(std::string_view text);
// The answer of a provider that runs its own tools: the first words of the prompt's
// user messages, no process started.
[[nodiscard]] provider::CompletedMessage simple_session_description(std::string_view provider_name,
                                                                    const conversation::Message& message);

}  // namespace tovan::session::naming
