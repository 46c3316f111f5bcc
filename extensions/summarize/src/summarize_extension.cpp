/*
 * Answers a question about a set of files with one model completion, offered as a single tool. A
 * call first checks the tool name, the working folder and the arguments, then looks up the
 * provider and the model configuration, and after that collects the files; the prompt is built
 * once all of this has succeeded. Refusals and a failed completion come back as a tool result
 * whose text starts with "Error: ", not as a failed service result. The context taken at
 * construction is the one thing kept between calls, and it supplies the provider and the session
 * manager.
 */
#include "tovan/summarize/summarize_extension.hpp"

#include <fmt/format.h>

#include <tovan/agent/session_model_config.hpp>
#include <tovan/extension_manager/agent_provider.hpp>
#include <tovan/platform_extensions/platform_tools.hpp>
#include <tovan/session_context/session_context.hpp>
#include <tovan/summarize/file_collection.hpp>

#include "tovan/base/try.hpp"

namespace tovan::summarize {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDescription =
    "Load files/directories deterministically and get an LLM summary in a single call. More efficient than subagent "
    "when you know what to analyze. Specify paths (files or dirs that will be recursively expanded, respecting "
    "top-level .gitignore), a question to focus the summary, and optionally filter by file extensions.";

constexpr std::string_view kSystemPrompt =
    "You are an assistant that analyzes content and provides clear, concise summaries focused on answering the "
    "user's specific question. Be specific and reference relevant parts of the content when helpful.";

mcp::Tool summarize_tool() {
  Json schema = Json::object();
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["title"] = "SummarizeParams";
  schema["type"] = "object";
  schema["properties"]["paths"] = {{"description", "Files or directories to include. Directories are expanded recursively."},
                                   {"type", "array"},
                                   {"items", {{"type", "string"}}}};
  schema["properties"]["question"] = {
      {"description", "What to focus on or ask about the content. This guides the summary."}, {"type", "string"}};
  // The type admits null because decode() treats a null here like a missing key.
  schema["properties"]["extensions"] = {
      {"description", "File extensions to include (e.g., [\"rs\", \"py\"]). If not specified, includes all files."},
      {"type", Json::array({"array", "null"})},
      {"items", {{"type", "string"}}}};
  schema["required"] = Json::array({"paths", "question"});
  mcp::Tool tool;
  tool.name = "summarize";
  tool.description = std::string(kDescription);
  tool.input_schema = schema;
  // The schema is moved here, after input_schema has taken its copy; with the two steps swapped,
  // input_schema would be filled from a moved-from value.
  tool.value = {{"name", "summarize"}, {"description", kDescription}, {"inputSchema", std::move(schema)}};
  return tool;
}

struct Params {
  std::vector<std::string> paths;
  std::string question;
  std::optional<std::vector<std::string>> extensions;
};

// One element of the wrong type refuses the whole list. An empty array passes and gives an empty
// vector, so callers that need an element must check for it themselves.
std::expected<std::vector<std::string>, std::string> strings(const Json& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected(fmt::format("invalid type for `{}`, expected a sequence", key));
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Fields are checked in the order paths, question, extensions, and the first failure is the one
// reported. Keys other than these are ignored.
std::expected<Params, std::string> decode(const std::optional<Json>& arguments) {
  if (!arguments || !arguments->is_object()) return std::unexpected(std::string("invalid type: null, expected struct SummarizeParams"));
  const Json& a = *arguments;
  Params p;
  auto paths = a.find("paths");
  if (paths == a.end()) return std::unexpected(std::string("missing field `paths`"));
  TOVAN_TRY(auto listed, strings(*paths, "paths"));
  p.paths = std::move(listed);
  auto question = a.find("question");
  if (question == a.end()) return std::unexpected(std::string("missing field `question`"));
  if (!question->is_string()) return std::unexpected(std::string("invalid type for `question`, expected a string"));
  p.question = question->get<std::string>();
  // A missing key and null both leave the filter unset, while [] sets it to an empty list; the two
  // reach collect_files as different values.
  if (auto e = a.find("extensions"); e != a.end() && !e->is_null()) {
    TOVAN_TRY(auto ext, strings(*e, "extensions"));
    p.extensions = std::move(ext);
  }
  return p;
}

mcp::CallToolResult failed(std::string_view text) {
  return platform_extensions::text_result(fmt::format("Error: {}", text), true);
}

// The path below the working folder as the context gives it, else whole.
std::string display_path(const fs::path& path, const fs::path& working_dir) {
  // Compares whole path components, not characters: for "/work" and "/work/a/b.txt" the folder is
  // used up with p at "a", giving "a/b.txt", whereas "/work2/x" differs at its first name and is
  // returned whole. The comparison is purely textual and resolves no links.
  auto [w, p] = std::mismatch(working_dir.begin(), working_dir.end(), path.begin(), path.end());
  if (w != working_dir.end()) return path.string();
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest.string();
}

}  // namespace

SummarizeExtension::SummarizeExtension(extension_manager::PlatformExtensionContext context)
    : BuiltinExtension("summarize", "Summarize", std::nullopt), context_(std::move(context)) {}

// The cursor is ignored, so each request gets the same page with the one tool.
async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> SummarizeExtension::list_tools(std::string,
                                                                                            std::optional<std::string>,
                                                                                            async::CancellationToken) {
  mcp::ListToolsResult page;
  page.tools.push_back(summarize_tool());
  co_return page;
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> SummarizeExtension::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken) {
  if (name != "summarize") co_return failed(fmt::format("Unknown tool: {}", name));
  if (!ctx.working_dir) co_return failed("working_dir is required for summarize");
  // ctx is a reference and this is a coroutine, so what is needed later is copied out before the
  // first co_await; nothing below reads ctx after a suspension.
  const std::string session_id = ctx.session_id;
  const std::string working_dir = ctx.working_dir->string();
  auto params = decode(arguments);
  // The decoding text is wrapped twice on its way out: a call without paths reads "Error: Invalid
  // parameters: missing field `paths`".
  if (!params) co_return failed(fmt::format("Invalid parameters: {}", params.error()));
  if (params->paths.empty()) co_return failed("Must provide at least one path");

  // Provider and model are settled before any file is read, so a session without them fails
  // without the cost of walking folders.
  auto provider = co_await extension_manager::current_agent_provider(context_);
  if (!provider) co_return failed(provider.error());
  auto model = co_await agent::session_model_config(context_.session_manager.get(), session_id);
  if (!model) co_return failed(model.error().message());

  auto files = collect_files(working_dir, params->paths, params->extensions);
  if (!files) co_return failed(files.error());
  // Stops here so that no completion is spent on a prompt without content.
  if (files->empty()) co_return failed("No files found matching the specified paths and extensions.");

  std::uint64_t lines = 0;
  std::size_t size = 0;
  // A separate pass is needed because the total line count is printed ahead of the first file. The
  // byte total only sizes the reservation; the extra 1000 is room for headings, and the string
  // still grows if they need more.
  for (const auto& f : *files) {
    lines += f.line_count;
    size += f.content.size();
  }
  std::string prompt;
  prompt.reserve(size + 1000);
  prompt += fmt::format("Answer this question: {}\n\n", params->question);
  prompt += fmt::format("**Files** ({} files, {} total lines):\n\n", files->size(), lines);
  for (const auto& f : *files) {
    // The newline after the content puts the closing fence on its own line even when a file does
    // not end with one. A file without an extension gets a bare "~~~" fence.
    prompt += fmt::format("### {} ({} lines)\n~~~{}\n{}\n~~~\n\n", display_path(f.path, fs::path(working_dir)),
                          f.line_count, file_extension(f.path).value_or(""), f.content);
  }
  std::vector<conversation::Message> messages{conversation::Message::user().with_text(std::move(prompt))};
  // The completion is wrapped with the session id before it is awaited, so the id is in place
  // while the request runs. Awaiting it directly would lose that link.
  auto completion = (*provider)->complete(*model, std::string(kSystemPrompt), std::move(messages), {});
  auto scoped = session_context::with_session_id(session_id, std::move(completion));
  auto answer = co_await std::move(scoped);
  if (!answer) co_return failed(fmt::format("LLM call failed: {}", answer.error().display()));
  std::string summary;
  bool first = true;
  // Items other than text are skipped, and the texts are joined by newlines. The flag, unlike a
  // test for an empty summary, keeps the separator after an empty first text: "" and "b" give
  // "\nb". An answer without text still succeeds and consists of the footer alone.
  for (const auto& item : answer->message.content) {
    if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
      if (!first) summary += "\n";
      summary += t->text;
      first = false;
    }
  }
  co_return platform_extensions::text_result(
      fmt::format("{}\n\n---\n*Analyzed {} files ({} lines)*", summary, files->size(), lines), false);
}

// Each call of the factory builds a new client from the context it receives; it never declines
// with an empty optional.
extension_manager::PlatformClientFactory summarize_client_factory() {
  return [](extension_manager::PlatformExtensionContext ctx) -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    return std::make_shared<SummarizeExtension>(std::move(ctx));
  };
}

}  // namespace tovan::summarize
