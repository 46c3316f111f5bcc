#include "tovan/platform_extensions/todo_extension.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_update.hpp>

#include "tovan/platform_extensions/platform_tools.hpp"
#include <tovan/base/text.hpp>

namespace tovan::platform_extensions {

namespace {

// Counted in characters, not bytes; it applies when the environment variable is unset or cannot be
// read as a number.
constexpr std::uint64_t kDefaultLimit = 50000;
constexpr const char* kStateKey = "todo.v0";

constexpr std::string_view kInstructions =
    "Your todo content is automatically available in your context.\n"
    "\n"
    "Workflow:\n"
    "- Start: write initial checklist\n"
    "- During: update progress\n"
    "- End: verify all complete\n"
    "\n"
    "Template:\n"
    "- [x] Requirement 1\n"
    "- [ ] Task\n"
    "  - [ ] Sub-task\n"
    "- [ ] Requirement 2\n"
    "- [ ] Another task\n";

constexpr std::string_view kDescription =
    "Overwrite the entire TODO content.\n"
    "\n"
    "The content persists across conversation turns and compaction. Use this for:\n"
    "- Task tracking and progress updates\n"
    "- Important notes and reminders\n"
    "\n"
    "WARNING: This operation completely replaces the existing content. Always include\n"
    "all content you want to keep, not just the changes.\n";

constexpr std::string_view kNoTodo =
    "Current tasks and notes:\nOnce given a task, immediately update your todo with all explicit and implicit "
    "requirements\n";

mcp::Tool todo_write_tool() {
  Json schema = Json::object();
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["title"] = "TodoWriteParams";
  schema["type"] = "object";
  // The schema only tells the model what to send; call_tool tests the presence and type of content
  // itself.
  schema["properties"]["content"] = {{"type", "string"}};
  schema["required"] = Json::array({"content"});
  Json annotations = {{"title", "Write TODO"},
                            {"readOnlyHint", false},
                            {"destructiveHint", true},
                            {"idempotentHint", false},
                            {"openWorldHint", false}};
  return listed_tool("todo_write", std::string(kDescription), std::move(schema), std::move(annotations));
}

std::optional<std::string> stored_todo(const session_record::ExtensionData& data) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(kStateKey);
  if (it == data.end() || !it->is_object()) return std::nullopt;
  auto content = it->find("content");
  if (content == it->end() || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

// The view points into the environment's own storage and must be used before the variable changes.
// call_tool reads it on each write, so no limit is cached.
std::optional<std::string_view> limit_variable() {
  const char* value = std::getenv("TOVAN_TODO_MAX_CHARS");
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

// Takes decimal digits with at most one leading plus; other input gives the default. "+200" gives
// 200, while "-5", " 7" and "" give 50000. "0" gives 0, which call_tool takes as no limit.
std::uint64_t todo_limit_from(std::optional<std::string_view> value) {
  if (!value) return kDefaultLimit;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultLimit;
  std::uint64_t limit = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultLimit;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With limit at
    // 1844674407370955161, a next digit 5 still fits and gives UINT64_MAX, while a 6 gives the
    // default.
    if (limit > (UINT64_MAX - d) / 10) return kDefaultLimit;
    limit = limit * 10 + d;
  }
  return limit;
}

std::uint64_t character_count(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text) {
    // Skips UTF-8 continuation bytes, those of the form 10xxxxxx, and so counts code points: the
    // two bytes C3 A9 count as one character.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

TodoExtension::TodoExtension(std::shared_ptr<session::SessionManager> sessions)
    : BuiltinExtension("todo", "Todo", std::string(kInstructions)), sessions_(std::move(sessions)) {}

async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> TodoExtension::list_tools(std::string,
                                                                                       std::optional<std::string>,
                                                                                       async::CancellationToken) {
  mcp::ListToolsResult page;
  page.tools.push_back(todo_write_tool());
  co_return page;
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> TodoExtension::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken) {
  // Failures go back as error results inside a successful ServiceResult, so the text arrives as
  // the tool's output.
  auto failed = [](std::string_view text) { return text_result(fmt::format("Error: {}", text), true); };
  if (name != "todo_write") co_return failed("Unknown tool: " + name);
  if (!arguments) co_return failed("Missing arguments");
  const Json* content = nullptr;
  if (arguments->is_object()) {
    auto it = arguments->find("content");
    if (it != arguments->end() && it->is_string()) content = &*it;
  }
  if (content == nullptr) co_return failed("Missing required parameter: content");
  const std::string text = content->get<std::string>();
  const std::uint64_t count = character_count(text);
  const std::uint64_t limit = todo_limit_from(limit_variable());
  if (limit != 0 && count > limit) {
    co_return failed(fmt::format("Todo list too large: {} chars (max: {})", count, limit));
  }
  const std::string session_id = ctx.session_id;
  auto loaded = co_await sessions_->get_session_record(session_id);
  if (!loaded) co_return failed("Failed to read session metadata");
  session_record::ExtensionData data = loaded->extension_data.is_object() ? loaded->extension_data
                                                                   : session_record::ExtensionData::object();
  data[kStateKey] = session_record::ExtensionData{{"content", text}};
  auto applied = co_await session::SessionUpdateBuilder(sessions_.get(), session_id).extension_data(std::move(data)).apply();
  if (!applied) co_return failed("Failed to update session metadata");
  co_return text_result(fmt::format("Updated ({} chars)", count), false);
}

async::Task<std::optional<std::string>> TodoExtension::get_moim(std::string session_id) {
  auto loaded = co_await sessions_->get_session_record(std::move(session_id));
  if (!loaded) co_return std::nullopt;
  auto todo = stored_todo(loaded->extension_data);
  if (!todo || base::trim_whitespace(*todo).empty()) co_return std::string(kNoTodo);
  co_return fmt::format("Current tasks and notes:\n{}\n", *todo);
}

extension_manager::PlatformClientFactory todo_client_factory() {
  return [](extension_manager::PlatformExtensionContext ctx) -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    if (!ctx.session_manager) return std::nullopt;
    return std::make_shared<TodoExtension>(std::move(ctx.session_manager));
  };
}

}  // namespace tovan::platform_extensions
