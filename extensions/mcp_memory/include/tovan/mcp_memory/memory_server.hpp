#pragma once
// The built-in memory server "tovan-memory": four tools that remember, retrieve and
// remove facts by category, local to a project or global to the user; its instructions
// carry the global memories as they were when the server was built.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tovan/mcp_builtin/builtin_server.hpp>
#include <tovan/mcp_memory/memory_store.hpp>
#include <tovan/os/environment.hpp>

namespace tovan::mcp_memory {

// $XDG_CONFIG_HOME/tovan/memory (default ~/.config/tovan/memory); the relative
// ".config/tovan/memory" without a home folder. TOVAN_PATH_ROOT does not move it.
[[nodiscard]] std::filesystem::path global_memory_dir(const os::Environment& env);

// The base text, the follow-up text and, when the global scope holds categories, the
// "Global Memories:" section.
[[nodiscard]] std::string compose_instructions(const MemoryStore& store);

// "{"key": ["line", ...], ...}" with every text quoted.
[[nodiscard]] std::string render_memories(const std::map<std::string, std::vector<std::string>>& memories);

[[nodiscard]] std::shared_ptr<const mcp_builtin::BuiltinServer> make_memory_server(std::filesystem::path global_dir);
// With the global folder of the process's environment.
[[nodiscard]] std::shared_ptr<const mcp_builtin::BuiltinServer> make_memory_server();

}  // namespace tovan::mcp_memory
