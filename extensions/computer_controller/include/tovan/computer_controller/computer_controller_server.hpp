#pragma once
// The computer-controller built-in server: its cache folder, instructions and three tools
// (pdf_tool, docx_tool, xlsx_tool), served by the shared request frame.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tovan/mcp_builtin/builtin_server.hpp>
#include <tovan/os/environment.hpp>

namespace tovan::computer_controller {

inline constexpr std::string_view server_name = "tovan-computercontroller";

[[nodiscard]] const std::string& instructions();

// The user's cache folder of the built-in servers joined with "computer_controller", or
// the temporary folder itself when there is no home folder.
[[nodiscard]] std::filesystem::path resolve_cache_folder(const os::Environment& env);

// A fresh server with its cache folder created. A folder that cannot be created is only
// logged as a warning (standard output may carry the protocol) and kept.
[[nodiscard]] std::shared_ptr<const mcp_builtin::BuiltinServer> make_computer_controller_server(
    const os::Environment& env);
[[nodiscard]] std::shared_ptr<const mcp_builtin::BuiltinServer> make_computer_controller_server();

}  // namespace tovan::computer_controller
