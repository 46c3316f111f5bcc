#pragma once
// The built-in tutorial server "tovan-tutorial": one tool, `load_tutorial`, that hands
// out the markdown tutorials compiled into the program; its instructions list them.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <tovan/mcp_builtin/builtin_server.hpp>

namespace tovan::mcp_tutorial {

struct TutorialFile {
  std::string_view name;   // "first-game.md"
  std::string_view bytes;
};

// The instructions text listing `files` by name and first line.
[[nodiscard]] std::string compose_instructions(std::span<const TutorialFile> files);

[[nodiscard]] std::shared_ptr<const mcp_builtin::BuiltinServer> make_tutorial_server(
    std::span<const TutorialFile> files);
// With the tutorials compiled into the program.
[[nodiscard]] std::shared_ptr<const mcp_builtin::BuiltinServer> make_tutorial_server();

}  // namespace tovan::mcp_tutorial
