#pragma once
// Real hook rules for operation tests: a plugin's hooks.json in a temporary folder whose
// commands append every payload they get, one per line, to a log file.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <tovan/hooks/hook_loading.hpp>
#include <tovan/json/json.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/plugin_hooks/plugin_hooks.hpp>

namespace tovan::agent_state_machine::testing {

class HookFolder {
public:
  HookFolder() : folder_(os::TempFolder::create().value()) {}

  [[nodiscard]] std::filesystem::path log() const { return folder_.path() / "payloads.log"; }
  // A command that records its payload, then prints `answer`.
  [[nodiscard]] std::string recording(const std::string& answer = {}) const {
    std::string command = "cat >> '" + log().string() + "'; echo >> '" + log().string() + "'";
    if (!answer.empty()) {
      command += "; echo '" + answer + "'";
    }
    return command;
  }

  // `hooks_json` is the whole hooks file, e.g. {"hooks":{"Stop":[...]}}.
  std::shared_ptr<plugin_hooks::PluginHooks> hooks(const std::string& hooks_json) const {
    auto root = folder_.path() / "plugins" / "guard";
    std::filesystem::create_directories(root / "hooks");
    std::ofstream(root / "hooks" / "hooks.json", std::ios::binary) << hooks_json;
    return std::make_shared<plugin_hooks::PluginHooks>(hooks::load_hooks_of({{"guard", root, false}}));
  }

  // Every payload recorded so far, in order.
  [[nodiscard]] std::vector<Json> payloads() const {
    std::vector<Json> out;
    std::ifstream in(log(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) {
        out.push_back(json::parse(line).value());
      }
    }
    return out;
  }

  [[nodiscard]] const std::filesystem::path& path() const { return folder_.path(); }

private:
  os::TempFolder folder_;
};

// A JSON string for a command inside hooks.json.
inline std::string quoted(const std::string& text) { return Json(text).dump(); }

}  // namespace tovan::agent_state_machine::testing
