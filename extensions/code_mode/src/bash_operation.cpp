/*
 * Runs a shell command by generating a small JavaScript module and handing it to execute_module.
 * The SDK files and the command are written into the module's source, and its default export is
 * read back as the command's report. An engine failure becomes the operation's error text, whereas
 * a module that throws or fails to load still gives a report, with exit code 1. The operation owns
 * its instance and command, so it does not depend on the caller's objects when it runs later.
 */
#include <tovan/code_mode/bash.hpp>

#include <tovan/code_mode/log_target.hpp>
#include <tovan/log/log.hpp>

#include <fmt/format.h>

namespace tovan::code_mode {
namespace {

// Invalid UTF-8 is replaced by U+FFFD; the default handler would throw on a file or command that
// contains it.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Fields that are missing or of the wrong type keep their defaults, so an absent export reads as
// empty output with exit code 0.
CommandReport read_report(const std::optional<Json>& exported) {
  CommandReport report;
  if (!exported || !exported->is_object()) {
    return report;
  }
  if (auto it = exported->find("stdout"); it != exported->end() && it->is_string()) {
    report.stdout_text = it->get<std::string>();
  }
  if (auto it = exported->find("stderr"); it != exported->end() && it->is_string()) {
    report.stderr_text = it->get<std::string>();
  }
  if (auto it = exported->find("exitCode"); it != exported->end()) {
    if (it->is_number_integer()) {
      report.exit_code = it->get<std::int64_t>();
    } else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      report.exit_code = static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
  }
  return report;
}

}  // namespace

Operation<CommandReport> bash_operation(RuntimeInstance instance, std::string command) {
  return [instance = std::move(instance), command = std::move(command)](
             RunControl& control) -> std::expected<CommandReport, std::string> {
    TOVAN_LOG_DEBUG(kBashLogTarget, "Executing bash command", {"command", command});
    // Starting from an object matters when no function is registered: the shell then receives {}
    // and not null.
    Json files = Json::object();
    for (const auto& [path, content] : instance.sdk_files()) {
      files[path] = content;
    }
    // The files and the command enter as JSON literals: no character of either can leave them.
    const std::string module = fmt::format(
        "const shell = new Shell({}, \"/sdk\");\nexport default shell.exec({});\n", dump(files), dump(Json(command)));
    TOVAN_LOG_DEBUG(kBashLogTarget, "Executing bash in sandbox");
    auto outcome = execute_module(module, control);
    if (!outcome) {
      const std::string text = outcome.error().text();
      TOVAN_LOG_ERROR(kBashLogTarget, "Bash execution failed", {"error", text});
      return std::unexpected("Bash execution error: " + text);
    }
    CommandReport report;
    // A failed module has no exit code of its own, so 1 marks the failure and its error text takes
    // the place of the command's standard error.
    if (!outcome->success) {
      report.stderr_text = outcome->stderr_text;
      report.exit_code = 1;
    } else {
      report = read_report(outcome->default_export);
    }
    // A non-zero exit code is an ordinary result: it is logged as a warning and the report is
    // still returned as a value.
    if (report.exit_code != 0) {
      TOVAN_LOG_WARN(kBashLogTarget, fmt::format("Bash execution failed with exit code {}: {}", report.exit_code, report.stderr_text));
    } else {
      TOVAN_LOG_DEBUG(kBashLogTarget, "Bash execution completed successfully");
    }
    TOVAN_LOG_DEBUG(kBashLogTarget, fmt::format("Bash execution result:\n{}", format_command_report(report)));
    return report;
  };
}

}  // namespace tovan::code_mode
