/*
 * Collects the slash commands a client can offer, from builtins, recipes bound to a command and
 * skills, and turns them into JSON. Earlier sources win: a recipe cannot take a builtin's name,
 * and a skill gives way to both. Names are compared without leading slashes and in lower case. The
 * request method only works out which folder's skills to list and passes it on.
 */
#include "tovan/acp/slash_commands.hpp"

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/params.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/settings.hpp>
#include <tovan/builtin_commands/builtin_commands.hpp>
#include <tovan/execute_commands/execute_commands.hpp>
#include <tovan/recipe/recipe_run.hpp>
#include <tovan/recipe/recipe_slash_commands.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::acp::server {

namespace {


// Leading slashes removed, lower-cased in full, as a binding stores its command.
std::string command_key(std::string_view name) {
  while (name.starts_with('/')) name.remove_prefix(1);
  // "//Review" becomes "review", and a name made of slashes alone becomes empty, which the callers
  // treat as no command.
  return base::unicode_lower(name);
}

// Gives nothing for a missing path, a directory or a file that cannot be opened; an empty file
// gives an empty string.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return text.str();
}

// Positional parameters come before optional ones, whatever their order in the recipe. An optional
// lang followed by a required pr gives "<pr> [--lang <lang>]".
std::optional<std::string> parameter_hint(const recipe::Recipe& r) {
  if (!r.parameters || r.parameters->empty()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& p : *r.parameters) {
    if (p.requirement != recipe::RecipeParameterRequirement::optional) parts.push_back("<" + p.key + ">");
  }
  for (const auto& p : *r.parameters) {
    if (p.requirement == recipe::RecipeParameterRequirement::optional) {
      parts.push_back("[--" + p.key + " <" + p.key + ">]");
    }
  }
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

const char* type_text(SlashCommandType type) {
  switch (type) {
    case SlashCommandType::Builtin: return "Builtin";
    case SlashCommandType::Recipe: return "Recipe";
    case SlashCommandType::Skill: return "Skill";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets the compiler
  // point out a new one.
  return "Builtin";
}

}  // namespace

// A binding that cannot be used gives nothing instead of an error, so one broken recipe does not
// spoil the list.
std::optional<SlashCommandEntry> recipe_command_entry(const config::SlashCommandMapping& mapping) {
  std::string name = command_key(mapping.command);
  if (name.empty()) return std::nullopt;
  const std::filesystem::path path(mapping.recipe_path);
  auto text = read_text(path);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  // The parser needs the recipe's folder, so a bare "review.yaml" is passed over, while
  // "/r/review.yaml" is parsed with "/r".
  if (!path.has_parent_path()) return std::nullopt;
  auto parsed = recipe::parse_and_validate_recipe(*text, path.parent_path());
  if (!parsed) return std::nullopt;
  return SlashCommandEntry{std::move(name), parsed->description, mapping.recipe_path, parameter_hint(*parsed),
                           SlashCommandType::Recipe};
}

std::vector<SlashCommandEntry> list_slash_commands(const std::optional<std::filesystem::path>& folder,
                                                   const config::Config& config) {
  std::vector<SlashCommandEntry> out;
  std::set<std::string> taken;
  for (const auto& b : builtin_commands::kBuiltinCommands) {
    out.push_back(SlashCommandEntry{std::string(b.name), std::string(b.description), std::nullopt, std::nullopt, SlashCommandType::Builtin});
    // Builtin names go in as they stand, so they must already be lower case and without a slash
    // for the checks below to match them.
    taken.insert(std::string(b.name));
  }
  for (const auto& mapping : recipe::list_recipe_slash_commands(config)) {
    auto entry = recipe_command_entry(mapping);
    // The insert both tests and claims the name, so of two recipes bound to the same command the
    // first one stays. A recipe that failed to load claims nothing, and a skill of that name can
    // still appear.
    if (!entry || !taken.insert(command_key(entry->name)).second) continue;
    out.push_back(std::move(*entry));
  }
  for (const auto& skill : execute_commands::list_skills(folder, config)) {
    SlashCommandEntry entry{command_key(skill.name), skill.description, std::nullopt, std::nullopt,
                            SlashCommandType::Skill};
    if (entry.name.empty() || taken.contains(entry.name)) continue;
    // A hint that is not text, or is empty, is ignored, and the skill is listed without one.
    if (auto hint = skill.properties.find("argument-hint");
        hint != skill.properties.end() && hint->is_string() && !hint->get<std::string>().empty()) {
      entry.hint = hint->get<std::string>();
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Json slash_command_value(const SlashCommandEntry& entry) {
  Json out = Json::object();
  out["name"] = entry.name;
  out["description"] = entry.description;
  // The input member appears only with a hint; a command without one has no such key.
  if (entry.hint) out["input"] = Json{{"hint", *entry.hint}};
  Json meta = Json::object();
  meta["commandType"] = type_text(entry.command_type);
  if (entry.source_path) meta["sourcePath"] = *entry.source_path;
  out["_meta"] = std::move(meta);
  return out;
}

Json slash_commands_value(const std::vector<SlashCommandEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(slash_command_value(e));
  return out;
}

// A cwd that is not blank decides the folder, and the session is then not looked up. Blank text
// counts as absent, so cwd "  " with sessionId "s1" uses the working directory of s1. With
// neither, the commands are listed without a folder.
async::Task<std::expected<Json, acp_protocol::Error>> list_slash_commands_method(AcpServerAgent& server, const json::Node& params) {
  json::ObjectReader r(params, "struct ListSlashCommandsRequest", acp_protocol::kCustomRecord);
  auto cwd = r.defaulted<std::optional<std::string>>("cwd", std::nullopt);
  auto session_id = r.defaulted<std::optional<std::string>>("sessionId", std::nullopt);
  // The values are used only after finish has accepted the request as a whole.
  if (auto done = r.finish(); !done) co_return std::unexpected(acp_protocol::invalid_params(Json(done.error().text())));

  std::optional<std::filesystem::path> folder;
  // Both views look into cwd and session_id, which must stay unchanged while the views are in use.
  const std::string_view trimmed_cwd = cwd ? base::trim_whitespace(*cwd) : std::string_view();
  const std::string_view trimmed_id = session_id ? base::trim_whitespace(*session_id) : std::string_view();
  if (!trimmed_cwd.empty()) {
    folder = std::filesystem::path(std::string(trimmed_cwd));
  } else if (!trimmed_id.empty()) {
    auto stored = co_await server.session_manager->get_session(std::string(trimmed_id), false);
    // Whatever made the lookup fail, the client is told that the session was not found.
    if (!stored) co_return std::unexpected(acp_protocol::resource_not_found(Json("Session not found: " + std::string(trimmed_id))));
    folder = stored->working_dir;
  }
  Json answer = Json::object();
  answer["availableCommands"] = slash_commands_value(list_slash_commands(folder, config::Config::global()));
  co_return answer;
}

}  // namespace tovan::acp::server
