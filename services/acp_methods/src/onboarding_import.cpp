#include "tovan/acp_methods/onboarding_import.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/extension_entry.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/config/yaml_value.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/json/variant.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/user_folders.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::onboarding_import {

namespace {

namespace fs = std::filesystem;
using Answer = std::expected<Json, acp_protocol::Error>;
using config::YamlMapping;
using config::YamlValue;

enum class SourceKind { tovan_config = 0, claude_desktop = 1 };
constexpr std::array<std::string_view, 2> kKinds{"tovan_config", "claude_desktop"};
constexpr std::string_view kTovanPrefix = "tovan_config:";
constexpr std::string_view kClaudePrefix = "claude_desktop:";

struct OnboardingImportScanRequest {
  std::vector<SourceKind> sources;
  static json::Result<OnboardingImportScanRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct OnboardingImportScanRequest", acp_protocol::kCustomRecord);
    OnboardingImportScanRequest out;
    out.sources = r.defaulted<std::vector<SourceKind>>("sources", {}, [](const json::Node& n) {
      std::vector<SourceKind> kinds;
      if (!n.is_array()) return json::Result<std::vector<SourceKind>>(std::unexpected(n.invalid_type("a sequence")));
      for (const auto& e : n.elements()) {
        auto k = json::read_unit_variant(e, kKinds);
        if (!k) return json::Result<std::vector<SourceKind>>(std::unexpected(std::move(k.error())));
        kinds.push_back(static_cast<SourceKind>(*k));
      }
      return json::Result<std::vector<SourceKind>>(std::move(kinds));
    });
    return r.finish(std::move(out));
  }
};

struct OnboardingImportApplyRequest {
  std::vector<std::string> candidate_ids;
  bool enable_imported_extensions = false;
  static json::Result<OnboardingImportApplyRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct OnboardingImportApplyRequest", acp_protocol::kCustomRecord);
    OnboardingImportApplyRequest out;
    out.candidate_ids = r.defaulted<std::vector<std::string>>("candidateIds", {});
    out.enable_imported_extensions = r.defaulted<bool>("enableImportedExtensions", false);
    return r.finish(std::move(out));
  }
};

struct Counts {
  std::uint32_t providers = 0, extensions = 0, sessions = 0, skills = 0, projects = 0, preferences = 0;
  Counts& operator+=(const Counts& o) {
    providers += o.providers;
    extensions += o.extensions;
    sessions += o.sessions;
    skills += o.skills;
    projects += o.projects;
    preferences += o.preferences;
    return *this;
  }
  [[nodiscard]] Json to_json() const {
    Json v = Json::object();
    v["providers"] = providers;
    v["extensions"] = extensions;
    v["sessions"] = sessions;
    v["skills"] = skills;
    v["projects"] = projects;
    v["preferences"] = preferences;
    return v;
  }
};

std::string path_text(const fs::path& p) { return base::to_valid_utf8(p.native()); }

std::expected<std::string, std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("Failed to read " + path_text(path));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A document that is not a mapping (a list, a scalar, nothing) reads as an empty one.
std::expected<YamlMapping, std::string> load_yaml_mapping(const fs::path& path) {
  TOVAN_TRY(auto text, read_text(path));
  if (base::trim_whitespace(text).empty()) return YamlMapping{};
  TOVAN_TRY(auto parsed, config::parse_yaml(text));
  if (const auto* m = parsed.untagged().as_mapping()) return *m;
  return YamlMapping{};
}

std::optional<std::string> non_blank_string(const YamlMapping& m, std::string_view key) {
  const auto* v = m.find(key);
  if (!v) return std::nullopt;
  const auto* s = v->untagged().as_string();
  if (!s) return std::nullopt;
  auto t = base::trim_whitespace(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<fs::path> home() {
  auto h = os::home_folder(os::process_environment());
  if (!h) return std::nullopt;
  return *h;
}

std::vector<fs::path> unique(std::vector<fs::path> paths) {
  std::vector<fs::path> out;
  for (auto& p : paths) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<fs::path> tovan_config_paths(const fs::path& config_dir) {
  std::vector<fs::path> paths{config_dir / "config.yaml"};
  if (auto h = home()) paths.push_back(*h / ".config" / "tovan" / "config.yaml");
  return unique(std::move(paths));
}

// Where the desktop client keeps its file: the per-user configuration folder standing in
// for the roaming application data, then the macOS and Windows layouts under home.
std::vector<fs::path> claude_desktop_config_paths() {
  std::vector<fs::path> paths;
  const auto h = home();
  const auto xdg = os::process_environment().get("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    paths.push_back(fs::path(*xdg) / "Claude" / "claude_desktop_config.json");
  } else if (h) {
    paths.push_back(*h / ".config" / "Claude" / "claude_desktop_config.json");
  }
  if (h) {
    paths.push_back(*h / "Library" / "Application Support" / "Claude" / "claude_desktop_config.json");
    paths.push_back(*h / "AppData" / "Roaming" / "Claude" / "claude_desktop_config.json");
  }
  return unique(std::move(paths));
}

struct ClaudeServer {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

struct ClaudeMcpServer {
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  static json::Result<ClaudeMcpServer> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ClaudeMcpServer", acp_protocol::kCustomRecord);
    ClaudeMcpServer out;
    out.command = r.optional<std::string>("command");
    out.args = r.defaulted<std::vector<std::string>>("args", {});
    out.env = r.defaulted<std::map<std::string, std::string>>("env", {});
    return r.finish(std::move(out));
  }
};

struct ClaudeDesktopConfig {
  std::vector<std::pair<std::string, ClaudeMcpServer>> servers;
  static json::Result<ClaudeDesktopConfig> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ClaudeDesktopConfig", acp_protocol::kCustomRecord);
    ClaudeDesktopConfig out;
    out.servers = r.defaulted<std::vector<std::pair<std::string, ClaudeMcpServer>>>(
        "mcpServers", {}, [](const json::Node& n) -> json::Result<std::vector<std::pair<std::string, ClaudeMcpServer>>> {
          if (!n.is_object()) return std::unexpected(n.invalid_type("a map"));
          std::vector<std::pair<std::string, ClaudeMcpServer>> list;
          for (const auto& member : n.members()) {
            TOVAN_TRY(auto server, ClaudeMcpServer::from_json(member.value));
            const std::string name(member.key);
            // A later server of the same name replaces the earlier.
            auto same = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == name; });
            if (same != list.end()) {
              same->second = std::move(server);
            } else {
              list.emplace_back(name, std::move(server));
            }
          }
          return list;
        });
    return r.finish(std::move(out));
  }
};

struct ClaudeRead {
  std::vector<ClaudeServer> servers;
  std::vector<std::string> warnings;
  std::vector<std::string> without_command;  // names of the servers left out
};

std::expected<ClaudeRead, std::string> read_claude_desktop_servers(const fs::path& path) {
  TOVAN_TRY(auto text, read_text(path));
  auto parsed = json::from_text<ClaudeDesktopConfig>(text);
  if (!parsed) return std::unexpected(parsed.error().text());
  ClaudeRead out;
  for (auto& [name, server] : parsed->servers) {
    if (!server.command || base::trim_whitespace(*server.command).empty()) {
      out.warnings.push_back("Claude MCP server '" + name + "' has no command.");
      out.without_command.push_back(name);
      continue;
    }
    out.servers.push_back(ClaudeServer{name, *server.command, std::move(server.args), std::move(server.env)});
  }
  return out;
}

Json candidate(SourceKind kind, const fs::path& path, const Counts& counts, const std::vector<std::string>& warnings) {
  const bool tovan = kind == SourceKind::tovan_config;
  Json c = Json::object();
  c["id"] = std::string(tovan ? kTovanPrefix : kClaudePrefix) + path_text(path);
  c["sourceKind"] = std::string(kKinds[static_cast<std::size_t>(kind)]);
  c["displayName"] = tovan ? "Existing Tovan configuration" : "Claude Desktop tools";
  c["path"] = path_text(path);
  c["counts"] = counts.to_json();
  c["warnings"] = warnings;
  return c;
}

std::uint32_t count_skills(const fs::path& folder) {
  std::uint32_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (fs::is_directory(it->path(), e2) && fs::exists(it->path() / "SKILL.md", e2)) ++n;
  }
  return n;
}

std::optional<Json> scan_tovan_config(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto mapping = load_yaml_mapping(path);
  if (!mapping) return std::nullopt;
  Counts counts;
  counts.providers = (non_blank_string(*mapping, "TOVAN_PROVIDER") || non_blank_string(*mapping, "TOVAN_MODEL")) ? 1 : 0;
  if (const auto* ext = mapping->find("extensions")) {
    if (const auto* m = ext->untagged().as_mapping()) counts.extensions = static_cast<std::uint32_t>(m->size());
  }
  counts.skills = count_skills(path.parent_path() / "skills");
  return candidate(SourceKind::tovan_config, path, counts, {});
}

std::optional<Json> scan_claude_desktop(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto read = read_claude_desktop_servers(path);
  if (!read || (read->servers.empty() && read->warnings.empty())) return std::nullopt;
  Counts counts;
  counts.extensions = static_cast<std::uint32_t>(read->servers.size());
  return candidate(SourceKind::claude_desktop, path, counts, read->warnings);
}

Json scan(const fs::path& config_dir, const OnboardingImportScanRequest& request) {
  const auto wants = [&](SourceKind k) {
    return request.sources.empty() || std::find(request.sources.begin(), request.sources.end(), k) != request.sources.end();
  };
  std::vector<Json> found;
  if (wants(SourceKind::tovan_config)) {
    for (const auto& p : tovan_config_paths(config_dir)) {
      if (auto c = scan_tovan_config(p)) found.push_back(std::move(*c));
    }
  }
  if (wants(SourceKind::claude_desktop)) {
    for (const auto& p : claude_desktop_config_paths()) {
      if (auto c = scan_claude_desktop(p)) found.push_back(std::move(*c));
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
    return a["displayName"].get_ref<const std::string&>() < b["displayName"].get_ref<const std::string&>();
  });
  Json list = Json::array();
  for (auto& c : found) list.push_back(std::move(c));
  return Json{{"candidates", std::move(list)}};
}

// ---- apply ----

struct Outcome {
  Counts imported;
  Counts skipped;
  std::vector<std::string> warnings;
  std::optional<std::pair<std::string, std::optional<std::string>>> defaults;
};

using Step = std::expected<void, std::string>;

std::expected<YamlMapping, std::string> current_extensions(const config::Config& config) {
  auto values = config.load_values_for_write();
  if (!values) return std::unexpected(values.error().message());
  if (const auto* ext = values->find("extensions")) {
    if (const auto* m = ext->untagged().as_mapping()) return *m;
  }
  return YamlMapping{};
}

Step store_extensions(const config::Config& config, YamlMapping map) {
  if (auto set = config.set_yaml_param("extensions", YamlValue(std::move(map))); !set) {
    return std::unexpected(set.error().message());
  }
  return {};
}

Step copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

Step import_tovan_config(const config::Config& config, const fs::path& config_dir, const fs::path& path, Outcome& out) {
  TOVAN_TRY(auto mapping, load_yaml_mapping(path));
  const auto folder = path.parent_path();
  if (auto provider = non_blank_string(mapping, "TOVAN_PROVIDER")) {
    auto model = non_blank_string(mapping, "TOVAN_MODEL");
    std::string stored = model.value_or("");
    if (!model) {
      if (auto entry = config::providers::provider_entry(config, *provider)) stored = entry->model;
    }
    if (auto set = config::providers::set_active_provider(config, *provider, stored); !set) {
      return std::unexpected(set.error().message());
    }
    out.defaults = std::make_pair(*provider, model);
    out.imported.providers = 1;
  }
  if (const auto* ext = mapping.find("extensions"); ext && ext->untagged().as_mapping()) {
    TOVAN_TRY(auto current, current_extensions(config));
    bool added = false;
    for (const auto& [key, value] : *ext->untagged().as_mapping()) {
      if (current.find_key(key)) {
        ++out.skipped.extensions;
        continue;
      }
      current.set_key(key, value);
      ++out.imported.extensions;
      added = true;
    }
    if (added) {
      if (auto stored = store_extensions(config, std::move(current)); !stored) return stored;
    }
  }
  const auto secrets_file = folder / "secrets.yaml";
  std::error_code ec;
  if (fs::exists(secrets_file, ec)) {
    TOVAN_TRY(auto secrets, load_yaml_mapping(secrets_file));
    std::vector<std::pair<std::string, Json>> pairs;
    for (const auto& [key, value] : secrets) {
      const auto* name = key.untagged().as_string();
      if (!name) continue;
      TOVAN_TRY(auto json, config::to_json(value));
      pairs.emplace_back(*name, std::move(json));
    }
    if (!pairs.empty()) {
      // Into the secret store, never into config.yaml.
      auto stored = config.update_secrets([&](config::SecretMap& map) -> config::ConfigResult<> {
        for (auto& [k, v] : pairs) map[k] = v;
        return {};
      });
      if (!stored) return std::unexpected(stored.error().message());
      out.imported.providers = 1;
    }
  }
  const auto skills = folder / "skills";
  fs::directory_iterator it(skills, ec);
  if (!ec) {
    const auto target = config_dir / "skills";
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(ec.message());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      if (!it->is_directory(e2) || it->is_symlink(e2) || !fs::exists(it->path() / "SKILL.md", e2)) continue;
      const auto name = it->path().filename();
      if (name.empty()) continue;
      if (fs::exists(target / name, e2)) {
        ++out.skipped.skills;
        continue;
      }
      if (auto copied = copy_dir_recursive(it->path(), target / name); !copied) return copied;
      ++out.imported.skills;
    }
  }
  out.warnings.push_back("Session history already lives in the Tovan data store when available.");
  return {};
}

Step import_claude_desktop(const config::Config& config, const fs::path& path, bool enable, Outcome& out) {
  TOVAN_TRY(auto read, read_claude_desktop_servers(path));
  for (const auto& name : read.without_command) {
    out.warnings.push_back("Skipped Claude MCP server '" + name + "' because it has no command.");
  }
  TOVAN_TRY(auto current, current_extensions(config));
  bool added = false;
  for (auto& server : read.servers) {
    const std::string key = config::normalize_extension_name(server.name);
    if (current.find(key)) {
      ++out.skipped.extensions;
      continue;
    }
    config::StdioExtension stdio;
    stdio.name = server.name;
    stdio.cmd = server.command;
    stdio.args = server.args;
    stdio.envs = extension::Envs::create(server.env);
    stdio.timeout = 300;
    stdio.description = "Imported from Claude Desktop";
    config::ExtensionEntry entry{enable, config::ExtensionConfig(std::move(stdio))};
    current.set(key, config::ValueCodec<config::ExtensionEntry>::encode(entry));
    ++out.imported.extensions;
    added = true;
  }
  if (added) {
    if (auto stored = store_extensions(config, std::move(current)); !stored) return stored;
    if (!enable) out.warnings.push_back("Imported Claude Desktop MCP servers are disabled by default.");
  }
  return {};
}

Json apply(const fs::path& config_dir, const OnboardingImportApplyRequest& request) {
  const config::Config& config = config::Config::global();
  Outcome total;
  for (const auto& id : request.candidate_ids) {
    const bool tovan = id.starts_with(kTovanPrefix);
    if (!tovan && !id.starts_with(kClaudePrefix)) {
      total.warnings.push_back("Skipped unknown import candidate: " + id);
      continue;
    }
    const std::string path = id.substr((tovan ? kTovanPrefix : kClaudePrefix).size());
    Outcome one;
    auto done = tovan ? import_tovan_config(config, config_dir, path, one)
                      : import_claude_desktop(config, path, request.enable_imported_extensions, one);
    if (!done) {
      total.warnings.push_back(std::string("Skipped ") + (tovan ? "Tovan configuration" : "Claude Desktop tools") +
                               " import at " + path + ": " + done.error());
      continue;
    }
    total.imported += one.imported;
    total.skipped += one.skipped;
    total.warnings.insert(total.warnings.end(), one.warnings.begin(), one.warnings.end());
    if (one.defaults) total.defaults = one.defaults;
  }
  Json out = Json::object();
  out["imported"] = total.imported.to_json();
  out["skipped"] = total.skipped.to_json();
  out["warnings"] = total.warnings;
  if (total.defaults) {
    Json d = Json::object();
    d["providerId"] = total.defaults->first;
    d["modelId"] = total.defaults->second ? Json(*total.defaults->second) : Json();
    out["providerDefaults"] = std::move(d);
  }
  return out;
}

}  // namespace

async::Task<Answer> import_scan(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto params, decode_custom_params<OnboardingImportScanRequest>(request.params));
  co_return scan(server->config_dir, params);
}

async::Task<Answer> import_apply(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto params, decode_custom_params<OnboardingImportApplyRequest>(request.params));
  co_return apply(server->config_dir, params);
}

}  // namespace tovan::acp_methods::onboarding_import
