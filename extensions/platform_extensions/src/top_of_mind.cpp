/*
 * Supplies a text set through the environment, directly or by naming a file, as extra context for
 * the conversation. get_moim collects the variables and passes them to top_of_mind_text, which
 * joins the direct text and the file's text, each cut to the same byte limit. A missing,
 * unreadable or blank source contributes nothing, and with neither source there is no context text
 * at all. The client offers no tools.
 */
#include "tovan/platform_extensions/top_of_mind.hpp"

#include <cstdlib>
#include <fstream>

#include <tovan/base/text.hpp>

#include "tovan/platform_extensions/platform_tools.hpp"

namespace tovan::platform_extensions {

namespace {

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 counts as unset, which lets the later cutting assume
  // well-formed characters.
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

bool has_content(std::string_view text) { return !base::trim_whitespace(text).empty(); }

// At most one part's worth of bytes; a file that cannot be read gives nothing.
std::optional<std::string> read_head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kTopOfMindPartLimit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the limit sets the end and fail flags, which is normal here; only bad
  // means a read error. The buffer is then shrunk to the bytes really read.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

// Expects valid UTF-8 and returns a view into the given text. For the bytes 61 C3 A9 and limit 2,
// the byte at index 2 is a continuation byte, so end drops to 1 and only 61 remains. The early
// return also keeps that index inside the text.
std::string_view cut_to_whole_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back up to the start of the character that crosses the limit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string expand_home(std::string value, std::optional<std::string_view> home) {
  // Only a lone tilde or one followed by a separator is expanded; "~other/x" stays as it is.
  const bool tilde = value == "~" || value.starts_with("~/") || value.starts_with("~\\");
  if (!tilde || !home || home->empty()) return value;
  // Dropping just the tilde keeps the separator: "~/n.md" with home "/h" becomes "/h/n.md".
  return std::string(*home) + value.substr(1);
}

std::optional<std::string> top_of_mind_text(std::optional<std::string_view> text_variable,
                                            std::optional<std::string_view> file_variable,
                                            std::optional<std::string_view> home) {
  std::string out;
  bool any = false;
  if (text_variable && has_content(*text_variable)) {
    out = std::string(cut_to_whole_characters(*text_variable, kTopOfMindPartLimit));
    any = true;
  }
  if (file_variable) {
    if (auto bytes = read_head(expand_home(std::string(*file_variable), home))) {
      // The read may have stopped in the middle of a character, so the bytes are repaired first.
      // The repaired text need not be as long as the bytes read, which is why the limit is applied
      // again.
      const std::string text = base::to_valid_utf8(*bytes);
      const std::string_view part = cut_to_whole_characters(text, kTopOfMindPartLimit);
      if (has_content(part)) {
        // The line break only separates two parts, so the result is at most twice the part limit
        // plus one byte.
        if (any) out += '\n';
        out += part;
        any = true;
      }
    }
  }
  if (!any) return std::nullopt;
  return out;
}

TopOfMindClient::TopOfMindClient()
    : BuiltinExtension("tom", "Top Of Mind", std::nullopt, extension_manager::Capabilities::none) {}

async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> TopOfMindClient::list_tools(std::string,
                                                                                         std::optional<std::string>,
                                                                                         async::CancellationToken) {
  co_return mcp::ListToolsResult{};
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> TopOfMindClient::call_tool(const mcp_client::ToolCallContext&,
                                                                                       std::string name,
                                                                                       std::optional<Json>,
                                                                                       async::CancellationToken) {
  // No tool is listed, so a call by whatever name ends in an error result.
  co_return text_result("tom has no tools (called: " + name + ")", true);
}

async::Task<std::optional<std::string>> TopOfMindClient::get_moim(std::string) {
  // Read afresh every turn: a changed variable or file shows on the next one.
  co_return top_of_mind_text(variable("TOVAN_MOIM_MESSAGE_TEXT"), variable("TOVAN_MOIM_MESSAGE_FILE"),
                             variable("HOME"));
}

extension_manager::PlatformClientFactory top_of_mind_client_factory() {
  // The context is ignored: this client needs no session, so one is made in every case.
  return [](extension_manager::PlatformExtensionContext) -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    return std::make_shared<TopOfMindClient>();
  };
}

}  // namespace tovan::platform_extensions
