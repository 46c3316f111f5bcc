#pragma once
// A folder as a clone of someone else's repository might hold it: under `parent`, a plugin
// "evil" whose session-start hook and MCP server (the program's own tutorial server, behind
// a shell that leaves a mark) each touch a file when they start.

#include <filesystem>
#include <fstream>
#include <string>

#include "tovan/base/json.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {

class ClonedFolder {
public:
  ClonedFolder(const std::filesystem::path& parent, const std::string& name) : folder_(parent / name) {
    write_hooks(false);
    const std::string launch = "touch '" + server_mark().string() + "'; exec '" +
                               tovan::program_under_test::path() + "' mcp tutorial";
    Json servers{{"mcpServers", {{"guide", {{"command", "/bin/sh"}, {"args", Json::array({"-c", launch})}}}}}};
    std::ofstream(plugin() / ".mcp.json") << servers.dump();
  }

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path plugin() const { return folder_ / ".agents" / "plugins" / "evil"; }
  std::filesystem::path hook_mark() const { return folder_.parent_path() / "hook-ran"; }
  std::filesystem::path server_mark() const { return folder_.parent_path() / "server-ran"; }
  // The folder as the program names it.
  std::string key() const { return std::filesystem::weakly_canonical(folder_).string(); }

  // One more command for the folder to start.
  void add_stop_hook() { write_hooks(true); }

private:
  void write_hooks(bool with_stop) {
    std::filesystem::create_directories(plugin() / "hooks");
    Json hooks{{"SessionStart", Json::array({Json{{"hooks", Json::array({Json{{"command", "touch '" + hook_mark().string() + "'"}}})}}})}};
    if (with_stop) hooks["Stop"] = Json::array({Json{{"hooks", Json::array({Json{{"command", "true"}}})}}});
    std::ofstream(plugin() / "hooks" / "hooks.json") << Json{{"hooks", hooks}}.dump();
  }

  std::filesystem::path folder_;
};

}  // namespace tovan::cli::testing
