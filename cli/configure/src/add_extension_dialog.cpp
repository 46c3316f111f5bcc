/*
 * Asks the questions for one new extension and writes it as an enabled entry. The first answer
 * picks one of three branches, and each fills its own kind of extension record from prompts asked
 * one after another. A failed or cancelled prompt returns its error at once, so the entry is
 * written only after the last answer, in the step shared by all three branches. Secret values are
 * the exception, stored while the questions are still running. The text checks are shared with
 * callers outside through the two validate functions.
 */
#include "tovan/configure/add_extension_dialog.hpp"

#include <algorithm>
#include <charconv>

#include <tovan/base/command_line.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/provider_keys.hpp>
#include <tovan/configure/shared_routines.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/output/style.hpp>
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

// One row serves three uses: name is the value the list answers with, the key looked up among the
// platform extensions and the name of the saved entry; the other two are shown in the list and
// copied into the entry.
struct BuiltinChoice {
  const char* name;
  const char* display_name;
  const char* description;
};

constexpr BuiltinChoice kBuiltinChoices[] = {
    {"autovisualiser", "Auto Visualiser", "Data visualisation and UI generation tools"},
    {"computercontroller", "Computer Controller", "controls for webscraping, file caching, and automations"},
    {"developer", "Developer Tools", "Code editing and shell access"},
    {"memory", "Memory", "Tools to save and retrieve durable memories"},
    {"tutorial", "Tutorial", "Access interactive tutorials and guides"},
};

// Digits only, after at most one leading "+": "+300" gives 300, while "++300", "-5", " 300" and
// the empty text give none. Zero is accepted.
std::optional<std::uint64_t> parse_timeout(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The text is all digits by now, so what fails here is a number too large for 64 bits, such as
  // 18446744073709551616.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Leaving validate out passes an empty function, so the answer then gets no check beyond being
// required. No default answer is set; the placeholder is handed over separately.
Result<std::string> ask(DialogPrompts& prompts, std::string title, std::optional<std::string> placeholder,
                        std::function<std::optional<std::string>(std::string_view)> validate = nullptr) {
  return prompts.text({.title = std::move(title),
                       .placeholder = std::move(placeholder),
                       .default_answer = std::nullopt,
                       .required = true,
                       .validate = std::move(validate)});
}

// The existing keys are read once, before the prompt, and copied into the check, which therefore
// owns what it compares with each time an answer is tried.
Result<std::string> ask_extension_name(const config::Config& config, DialogPrompts& prompts, std::string placeholder) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : config::extensions::get_all_extensions(config)) keys.push_back(key);
  return ask(prompts, "What would you like to call this extension?", std::move(placeholder),
             [keys](std::string_view text) -> std::optional<std::string> {
               if (text.empty()) return "Please enter a name";
               const std::string normalized = extension::normalize_extension_name(text);
               for (const auto& key : keys) {
                 // Both spellings are compared, because a name typed differently from a stored key
                 // can still normalize to it.
                 if (key == text || key == normalized) return "An extension with this name already exists";
               }
               return std::nullopt;
             });
}

Result<std::uint64_t> ask_extension_timeout(DialogPrompts& prompts) {
  TOVAN_TRY(auto typed, ask(prompts, "Please set the timeout for this tool (in secs):", "300",
                   [](std::string_view text) { return validate_extension_timeout(text); }));
  auto n = parse_timeout(typed);
  // The prompt has already applied the same parser through its check; this keeps the dereference
  // below valid even if a prompt returns text that did not pass.
  if (!n) return std::unexpected(Error("Please enter a valid timeout"));
  return *n;
}

Result<std::string> ask_extension_description(DialogPrompts& prompts) {
  return ask(prompts, "Enter a description for this extension:", "Description",
             [](std::string_view text) -> std::optional<std::string> {
               // Trimming serves the check alone: a description of blanks is refused, but an
               // accepted one is returned with its outer blanks as typed.
               if (base::trim_whitespace(text).empty()) return "Please enter a valid description";
               return std::nullopt;
             });
}

Result<void> finish(const config::Config& config, DialogPrompts& prompts, extension::ExtensionConfig made,
                    const char* verb) {
  // Copied out first, since made is moved from on the next line and the closing message still
  // needs the name.
  const std::string name = made.name();
  // The entry is written before anything is shown, so an error from the closing lines does not
  // mean that the extension was left out.
  config::extensions::set_extension(config, {.enabled = true, .config = std::move(made)});
  if (auto shown = prompts.outro(std::string(verb) + " " + output::err_style(name, output::Style::Green) + " extension");
      !shown) {
    return shown;
  }
  return print_config_saved(prompts, config);
}

Result<void> add_builtin(const config::Config& config, DialogPrompts& prompts) {
  SelectPrompt select{.title = "Which built-in extension would you like to enable?"};
  for (const auto& c : kBuiltinChoices) select.items.push_back({c.name, c.display_name, c.description});
  TOVAN_TRY(auto chosen, prompts.select(select));
  // The list was filled from this same table, so the chosen value matches a row and row can be
  // dereferenced. An item offered from anywhere else would break that.
  const auto row = std::find_if(std::begin(kBuiltinChoices), std::end(kBuiltinChoices),
                                [&](const BuiltinChoice& c) { return chosen == c.name; });
  // A name found among the platform extensions is saved as that kind and needs no timeout, so the
  // question is skipped; the others become built-in entries with one.
  if (extension_manager::find_platform_extension(row->name)) {
    extension::PlatformExtension platform;
    platform.name = row->name;
    platform.display_name = row->display_name;
    platform.description = row->description;
    platform.bundled = true;
    return finish(config, prompts, std::move(platform), "Enabled");
  }
  TOVAN_TRY(auto timeout, ask_extension_timeout(prompts));
  extension::BuiltinExtension builtin;
  builtin.name = row->name;
  builtin.display_name = row->display_name;
  builtin.description = row->description;
  builtin.timeout = timeout;
  builtin.bundled = true;
  return finish(config, prompts, std::move(builtin), "Enabled");
}

Result<void> add_command(const config::Config& config, DialogPrompts& prompts) {
  TOVAN_TRY(auto name, ask_extension_name(config, prompts, "my-extension"));
  TOVAN_TRY(auto command, ask(prompts, "What command should be run?", "npx -y @modelcontextprotocol/server-everything",
                     [](std::string_view text) -> std::optional<std::string> {
                       if (text.empty()) return "Please enter a command";
                       return std::nullopt;
                     }));
  TOVAN_TRY(auto timeout, ask_extension_timeout(prompts));
  // Splitting can fail on a quote left open, which ends the dialog here, before a description is
  // asked for or any secret is stored.
  auto words = base::split_command_line(command);
  if (!words) return std::unexpected(Error("Unmatched quote in command"));
  TOVAN_TRY(auto description, ask_extension_description(prompts));

  extension::StdioExtension stdio;
  stdio.name = name;
  // The first word is the program and the rest are its arguments: "npx -y pkg" gives cmd "npx" and
  // args "-y", "pkg". The guard keeps front() and begin() + 1 off an empty list.
  if (!words->empty()) {
    stdio.cmd = words->front();
    stdio.args.assign(words->begin() + 1, words->end());
  }
  stdio.timeout = timeout;
  stdio.description = description;
  auto more = prompts.confirm("Would you like to add environment variables?", false);
  // A cancelled question leaves an error in more, so it has to be returned before the loop reads
  // *more; the same holds after each later question.
  TOVAN_TRY_VOID(more);
  while (*more) {
    TOVAN_TRY(auto var, ask(prompts, "Environment variable name:", "API_KEY"));
    TOVAN_TRY(auto value, prompts.masked("Environment variable value:"));
    // The value goes to the secret store under the variable's name, and the entry receives just
    // that name below.
    TOVAN_TRY(auto stored, store_secret(config, prompts, var, std::move(value)));
    // False means the failure was already shown to the person; it becomes an error here so that no
    // entry is saved naming a secret that was not stored.
    if (!stored) return std::unexpected(Error("Failed to store secret"));
    stdio.env_keys.push_back(var);
    more = prompts.confirm("Add another environment variable?", false);
    TOVAN_TRY_VOID(more);
  }
  return finish(config, prompts, std::move(stdio), "Added");
}

Result<void> add_remote(const config::Config& config, DialogPrompts& prompts) {
  TOVAN_TRY(auto name, ask_extension_name(config, prompts, "my-remote-extension"));
  TOVAN_TRY(auto uri, ask(prompts, "What is the Streaming HTTP endpoint URI?", "http://localhost:8000/messages",
                 [](std::string_view text) { return validate_extension_uri(text); }));
  TOVAN_TRY(auto timeout, ask_extension_timeout(prompts));
  TOVAN_TRY(auto description, ask_extension_description(prompts));
  extension::StreamableHttpExtension remote;
  remote.name = name;
  remote.description = description;
  remote.uri = uri;
  remote.timeout = timeout;
  auto more = prompts.confirm("Would you like to add custom headers?", false);
  TOVAN_TRY_VOID(more);
  while (*more) {
    TOVAN_TRY(auto header, ask(prompts, "Header name:", "Authorization"));
    TOVAN_TRY(auto value, ask(prompts, "Header value:", "Bearer token123"));
    // Typing the same header name again replaces its earlier value.
    remote.headers[header] = value;
    more = prompts.confirm("Add another header?", false);
    TOVAN_TRY_VOID(more);
  }
  return finish(config, prompts, std::move(remote), "Added");
}

}  // namespace

std::optional<std::string> validate_extension_timeout(std::string_view text) {
  if (!parse_timeout(text)) return "Please enter a valid timeout";
  return std::nullopt;
}

std::optional<std::string> validate_extension_uri(std::string_view text) {
  if (text.empty()) return "Please enter a URI";
  if (!text.starts_with("http://") && !text.starts_with("https://")) return "URI should start with http:// or https://";
  return std::nullopt;
}

Result<void> add_extension_dialog(const config::Config& config, DialogPrompts& prompts) {
  TOVAN_TRY(auto kind, prompts.select(
      {.title = "What type of extension would you like to add?",
       .items = {{"built-in", "Built-in Extension", "Use an extension that comes with tovan"},
                 {"stdio", "Command-line Extension", "Run a local command or script"},
                 {"streamable_http", "Remote Extension (Streamable HTTP)",
                  "Connect to a remote extension via MCP Streamable HTTP"}}}));
  if (kind == "built-in") return add_builtin(config, prompts);
  if (kind == "stdio") return add_command(config, prompts);
  // The remaining choice, "streamable_http", needs no test of its own; a fourth item in the list
  // would end up here until it gets a branch above.
  return add_remote(config, prompts);
}

}  // namespace tovan::configure
