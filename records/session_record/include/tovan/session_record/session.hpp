#pragma once
// The stored session record and the small enumerations it carries, with their stored
// text forms.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"
#include "tovan/base/time.hpp"
#include "tovan/conversation/json.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/conversation/usage.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::session_record {

using ::tovan::Json;
using conversation::Message;
using conversation::Usage;
using provider::ModelConfig;
using provider::TovanMode;
using Conversation = std::vector<Message>;

enum class SessionType { User, Scheduled, SubAgent, Hidden, Terminal, Gateway, Acp };

// "user", "scheduled", "sub_agent", "hidden", "terminal", "gateway", "acp".
[[nodiscard]] std::string_view to_text(SessionType type);
// Exact, case-sensitive; nothing for any other text.
[[nodiscard]] std::optional<SessionType> parse_session_type(std::string_view text);

// "auto", "approve", "smart_approve", "chat".
[[nodiscard]] std::string_view to_text(TovanMode mode);
// Exact, case-sensitive; nothing for any other text.
[[nodiscard]] std::optional<TovanMode> parse_tovan_mode(std::string_view text);

// The extensions' per-session state: one JSON object, members in their own order.
using ExtensionData = Json;

// A session's recipe in its JSON form. The recipe record itself belongs to the recipe
// model; the store keeps and hands back its JSON object.
using Recipe = Json;

struct Session {
  std::string id;
  std::string working_dir;
  std::string name;
  bool user_set_name = false;
  SessionType session_type = SessionType::User;
  SystemTime created_at{};
  SystemTime updated_at{};
  ExtensionData extension_data = Json::object();
  Usage usage;
  Usage accumulated_usage;
  std::optional<double> accumulated_cost;
  std::optional<std::string> schedule_id;
  std::optional<Recipe> recipe;
  std::optional<std::map<std::string, std::string>> user_recipe_values;
  std::optional<Conversation> conversation;
  std::int64_t message_count = 0;
  // Whole seconds; the range reaches far past what SystemTime holds.
  std::optional<std::chrono::sys_seconds> last_message_at;
  std::optional<std::string> provider_name;
  std::optional<ModelConfig> model_config;
  TovanMode tovan_mode = TovanMode::Auto;
  std::optional<SystemTime> archived_at;
  std::optional<std::string> project_id;
  std::optional<std::string> parent_session_id;
  std::optional<std::string> last_message_snippet;
};

}  // namespace tovan::session_record
