#pragma once
// Top Of Mind: no tools; every turn of every session gets the text of
// TOVAN_MOIM_MESSAGE_TEXT and the content of the file TOVAN_MOIM_MESSAGE_FILE names.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::platform_extensions {

inline constexpr std::size_t kTopOfMindPartLimit = 65536;

class TopOfMindClient final : public extension_manager::BuiltinExtension {
public:
  TopOfMindClient();

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;
  async::Task<std::optional<std::string>> get_moim(std::string session_id) override;

private:
};

// The longest prefix of whole characters within `limit` bytes.
[[nodiscard]] std::string_view cut_to_whole_characters(std::string_view text, std::size_t limit);
// "~" alone or before a slash becomes the home folder; anything else stays as written.
[[nodiscard]] std::string expand_home(std::string value, std::optional<std::string_view> home);
// The per-turn text from the two inputs; none when neither gives a part.
[[nodiscard]] std::optional<std::string> top_of_mind_text(std::optional<std::string_view> text_variable,
                                                          std::optional<std::string_view> file_variable,
                                                          std::optional<std::string_view> home);

[[nodiscard]] extension_manager::PlatformClientFactory top_of_mind_client_factory();

}  // namespace tovan::platform_extensions
