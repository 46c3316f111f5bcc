/*
 * Picks the text behind a prompt name, the user's copy in a prompts folder or else the built-in
 * text, and renders it with a JSON context. A lookup first asks user_copy_path whether the user
 * has a file of that name; if so that file is used, and a failure to read it is returned as an
 * error rather than hidden behind the built-in. Built-in texts are parsed once and shared between
 * threads through a locked map, while user copies are read and parsed at every render. The listing
 * functions put both texts side by side.
 */
#include "tovan/session/prompt_template.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "prompt_texts.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::session::prompt_template {

namespace {

using templating::Error;
using templating::ErrorKind;

// Reads the whole file as bytes and accepts it only as valid UTF-8. Every failure becomes an
// invalid_operation error with the same prefix, whatever the cause.
templating::Result<std::string> read_user_copy(const std::filesystem::path& path) {
  auto failure = [](std::string reason) {
    return std::unexpected(
        Error{ErrorKind::invalid_operation, fmt::format("Failed to read user template: {}", reason), {}, 0});
  };
  std::error_code ec;
  // Opening a folder for reading can succeed on POSIX systems, so it is ruled out before the open.
  // If this check itself fails it yields false, and the open below reports the trouble.
  if (std::filesystem::is_directory(path, ec)) {
    return failure(std::make_error_code(std::errc::is_a_directory).message());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is read straight after the open, before another call can overwrite it.
    return failure(std::error_code(errno, std::generic_category()).message());
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file makes the insertion above set the fail bit on text, which is not looked at:
  // str() then gives an empty string.
  auto s = text.str();
  if (!is_valid_utf8(s)) {
    return failure("stream did not contain valid UTF-8");
  }
  return s;
}

// Anything at the path, a folder included, is the user's copy.
std::optional<std::filesystem::path> user_copy_path(const std::filesystem::path& dir, std::string_view name) {
  // Without this check an empty dir would give a relative path such as "system.md", looked up in
  // the working directory.
  if (dir.empty()) return std::nullopt;
  auto path = dir / std::string(name);
  std::error_code ec;
  // status follows symbolic links, so a dangling link counts as no copy, and so does a path whose
  // status cannot be read.
  if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found || ec) return std::nullopt;
  return path;
}

Error builtin_missing(std::string_view name) {
  return Error{ErrorKind::template_not_found, fmt::format("Built-in template '{}' not found", name), {}, 0};
}

// The environment that user copies and built-ins are both parsed in, so a copied template behaves
// like its original. With the two options a line holding only a block tag, such as a for or endif,
// leaves no blank line in the output.
templating::Environment template_environment() {
  templating::Options options;
  options.trim_blocks = true;
  options.lstrip_blocks = true;
  templating::Environment env(options);
  register_code_fence_filter(env);
  return env;
}

// Expects env to hold its one template under the fixed name "template", as both callers add it.
// Whitespace at both ends of the output is cut, so a final newline in a source file does not reach
// the prompt.
templating::Result<std::string> render_parsed(const templating::Environment& env, const templating::Json& context) {
  auto rendered = env.render("template", context);
  if (!rendered) {
    return rendered;
  }
  return std::string(base::trim_whitespace(*rendered));
}

// A built-in text never changes, so each is parsed once a process. The environment holds
// no loader and is not changed once parsed: several threads may render from it at once.
templating::Result<const templating::Environment*> parsed_builtin(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, templating::Environment, std::less<>> parsed;
  std::lock_guard lock(mutex);
  if (auto found = parsed.find(name); found != parsed.end()) {
    // Map nodes stay put when others are inserted and nothing is erased here, so the pointer
    // remains valid after the lock is released.
    return &found->second;
  }
  auto builtin = get_template(name);
  if (!builtin) {
    return std::unexpected(builtin_missing(name));
  }
  templating::Environment env = template_environment();
  // A parse error returns before the emplace, so a failed text is not kept and the next call
  // parses it again.
  TOVAN_TRY_VOID(env.add_template("template", std::move(*builtin)));
  return &parsed.emplace(std::string(name), std::move(env)).first->second;
}

}  // namespace

namespace {

// A prompt shown to the user as replaceable. The name has to equal a built-in's name, since
// entry_of drops one without a built-in.
struct Replaceable {
  std::string_view name;
  std::string_view description;
};

constexpr Replaceable kReplaceable[] = {
    {"system.md", "Main system prompt that defines tovan's personality and behavior"},
    {"compaction.md", "Prompt for summarizing conversation history when context limits are reached"},
    {"compaction_summary.md", "Renders the structured compaction output into the post-compaction context"},
    {"subagent_system.md", "System prompt for subagents spawned to handle specific tasks"},
    {"apps_create.md", "Prompt for generating new Tovan apps based on the user instructions"},
    {"apps_iterate.md", "Prompt for updating existing Tovan apps based on feedback"},
    {"permission_judge.md", "Prompt for analyzing tool operations for read-only detection"},
    {"tiny_model_system.md", "System prompt for tiny local models using shell command emulation"},
    {"session_name.md", "System prompt for generating short session names from conversation history"},
};

// A user copy that cannot be read leaves user_text empty and the entry is still returned, whereas
// load_template and render_template_in report that error.
std::optional<TemplateEntry> entry_of(const Replaceable& r, const std::optional<std::filesystem::path>& prompts_dir) {
  auto builtin = get_template(r.name);
  if (!builtin) return std::nullopt;
  TemplateEntry entry{std::string(r.name), std::string(r.description), std::move(*builtin), std::nullopt};
  if (auto path = prompts_dir ? user_copy_path(*prompts_dir, r.name) : std::nullopt) {
    if (auto user = read_user_copy(*path)) entry.user_text = std::move(*user);
  }
  return entry;
}

}  // namespace

// Entries come in the order of kReplaceable, not that of the built-in list.
std::vector<TemplateEntry> list_templates(const std::optional<std::filesystem::path>& prompts_dir) {
  std::vector<TemplateEntry> out;
  for (const auto& r : kReplaceable) {
    if (auto entry = entry_of(r, prompts_dir)) out.push_back(std::move(*entry));
  }
  return out;
}

std::optional<TemplateEntry> template_info(const std::optional<std::filesystem::path>& prompts_dir, std::string_view name) {
  for (const auto& r : kReplaceable) {
    if (r.name == name) return entry_of(r, prompts_dir);
  }
  return std::nullopt;
}

// Looks at the built-in texts alone, by exact name, and returns a copy the caller may move from.
std::optional<std::string> get_template(std::string_view name) {
  for (const auto& t : builtin_templates()) {
    if (t.name == name) {
      return std::string(t.text);
    }
  }
  return std::nullopt;
}

void register_code_fence_filter(templating::Environment& env) {
  env.add_filter("code_fence", [](const templating::Value& v,
                                  const std::vector<templating::Value>&) -> templating::Result<templating::Value> {
    // Strings are taken as they are, since dump would add quotes and escapes. An undefined value
    // gives an empty text, and other values their JSON form, such as 5 for the number 5.
    const std::string text = v.json.is_string() ? v.json.get<std::string>() : v.undefined ? "" : v.json.dump();
    return templating::Value{templating::Json(code_fence(text)), false};
  });
}

// Returns the unrendered source, with its tags and outer whitespace.
templating::Result<std::string> load_template(const std::filesystem::path& dir, std::string_view name) {
  if (auto user_copy = user_copy_path(dir, name)) return read_user_copy(*user_copy);
  if (auto builtin = get_template(name)) return std::move(*builtin);
  return std::unexpected(builtin_missing(name));
}

templating::Result<std::string> render_template_in(const std::filesystem::path& dir, std::string_view name,
                                                   const templating::Json& context) {
  if (auto user_copy = user_copy_path(dir, name)) {
    TOVAN_TRY(auto source, read_user_copy(*user_copy));
    // This environment lives for one call, so an edit to the user's file shows at the next render.
    templating::Environment env = template_environment();
    TOVAN_TRY_VOID(env.add_template("template", std::move(source)));
    return render_parsed(env, context);
  }
  TOVAN_TRY(auto builtin, parsed_builtin(name));
  return render_parsed(*builtin, context);
}

// Only builds the path; the folder need not exist, as user_copy_path then finds nothing in it.
std::optional<std::filesystem::path> prompts_dir() {
  auto config = config::paths::Paths::dir(config::paths::DirType::Config);
  if (!config) {
    return std::nullopt;
  }
  return *config / "prompts";
}

templating::Result<std::string> render_template(std::string_view name, const templating::Json& context) {
  // With no config folder the empty path makes user_copy_path give nothing, so the built-in is
  // rendered.
  return render_template_in(prompts_dir().value_or(std::filesystem::path()), name, context);
}

}  // namespace tovan::session::prompt_template
