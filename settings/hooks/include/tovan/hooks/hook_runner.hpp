#pragma once
// Runs one hook command: `sh -c` with the payload on standard input, under its time-out.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>

#include "tovan/hooks/hook_event.hpp"
#include "tovan/hooks/hook_output.hpp"
#include "tovan/hooks/hook_rules.hpp"

namespace tovan::hooks {

// "${PLUGIN_ROOT}" replaced by the folder, nothing else.
[[nodiscard]] std::string expand_command(std::string_view command, const std::filesystem::path& plugin_root);
// "30s"; "0ns" for zero.
[[nodiscard]] std::string short_duration(std::chrono::seconds d);

// A non-zero exit is an output, not an error. The arguments must outlive the run.
async::Task<Result<HookCommandOutput>> run_hook_command(const std::filesystem::path& plugin_root,
                                                        const std::string& command, std::chrono::seconds timeout,
                                                        const std::string& payload);

// The same inside an "execute_hook" span.
async::Task<Result<HookCommandOutput>> execute_hook(HookEvent event, const std::string& session_id,
                                                    const HookRule& rule, const CommandAction& action,
                                                    const std::string& payload);

}  // namespace tovan::hooks
