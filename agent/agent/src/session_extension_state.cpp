#include "tovan/agent/session_extension_state.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <tovan/agent/extension_loading.hpp>
#include <tovan/agent/log_target.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/extension/enabled_extensions_state.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent {
namespace {

// The session keeps its extension data as one JSON object.
extension::ExtensionData as_map(const session_record::ExtensionData& data) {
  extension::ExtensionData out;
  if (data.is_object()) {
    for (const auto& [key, value] : data.items()) {
      out.emplace(key, value);
    }
  }
  return out;
}

bool known_platform_extension(std::string_view name) {
  return extension_manager::find_platform_extension(extension::normalize_extension_name(name)).has_value();
}

// The extension manager lists its extensions in its table's order, not the order they
// were saved in: two lists of the same entries are the same state.
session_record::ExtensionData with_sorted_extensions(session_record::ExtensionData data) {
  if (!data.is_object()) return data;
  for (auto& [key, state] : data.items()) {
    if (!state.is_object()) continue;
    auto found = state.find("extensions");
    if (found == state.end() || !found->is_array()) continue;
    std::vector<std::pair<std::string, session_record::ExtensionData>> keyed;
    for (auto& entry : *found) keyed.emplace_back(entry.dump(), std::move(entry));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    *found = session_record::ExtensionData::array();
    for (auto& [text, entry] : keyed) found->push_back(std::move(entry));
  }
  return data;
}

bool same_extension_data(const session_record::ExtensionData& a, const session_record::ExtensionData& b) {
  return a == b || with_sorted_extensions(a) == with_sorted_extensions(b);
}

}  // namespace

std::optional<std::vector<extension::ExtensionConfig>> session_enabled_extensions(const session_record::ExtensionData& data) {
  auto state = extension::EnabledExtensionsState::from_extension_data(as_map(data), known_platform_extension);
  if (!state) {
    return std::nullopt;
  }
  return std::move(state->extensions);
}

std::vector<extension::ExtensionConfig> configured_enabled_extensions(const config::Config& config) {
  std::vector<extension::ExtensionConfig> out;
  for (auto& [key, entry] : config::extensions::get_all_extensions(config)) {
    if (entry.enabled) {
      out.push_back(std::move(entry.config));
    }
  }
  return out;
}

std::vector<extension::ExtensionConfig> provider_extensions(const session_record::ExtensionData& data,
                                                             const config::Config& config) {
  if (auto recorded = session_enabled_extensions(data)) {
    return std::move(*recorded);
  }
  return configured_enabled_extensions(config);
}

session_record::ExtensionData with_enabled_extensions(const session_record::ExtensionData& data,
                                               const std::vector<extension::ExtensionConfig>& configs) {
  extension::ExtensionData entries = as_map(data);
  extension::EnabledExtensionsState::to_extension_data(configs, entries);
  // Other states keep their place; this one is replaced or appended.
  session_record::ExtensionData out = data.is_object() ? data : session_record::ExtensionData::object();
  for (const auto& [key, value] : entries) {
    out[key] = value;
  }
  return out;
}

async::Task<Result<void>> save_extension_state(Agent& agent, std::vector<extension::ExtensionConfig> configs,
                                               std::string session_id) {
  auto session = co_await agent.sessions()->get_session_record(session_id);
  if (!session) {
    co_return std::unexpected(session::to_error(session.error()));
  }
  session_record::ExtensionData data = with_enabled_extensions(session->extension_data, configs);
  // A session's start saves the list before its extensions load and again once they have:
  // when they all loaded the list holds the same entries, and a commit would only cost a
  // disk sync.
  if (same_extension_data(data, session->extension_data)) co_return Result<void>{};
  auto update = agent.sessions()->update_session(session_id).extension_data(std::move(data));
  auto applied = co_await std::move(update).apply();
  if (!applied) {
    co_return std::unexpected(session::to_error(applied.error()));
  }
  co_return Result<void>{};
}

async::Task<Result<void>> persist_extension_state(Agent& agent, std::string session_id) {
  auto configs = co_await agent.extensions()->get_extension_configs();
  co_return co_await save_extension_state(agent, std::move(configs), std::move(session_id));
}

async::Task<Result<void>> add_extension(Agent& agent, extension::ExtensionConfig config, std::string session_id) {
  // Queues behind the agent's other starts on its container lock.
  auto added = co_await add_extension_to_manager(agent, std::move(config), session_id);
  if (!added) {
    co_return fail(added.error().display());
  }
  auto persisted = co_await persist_extension_state(agent, session_id);
  if (!persisted) {
    const std::string text = fmt::format("Failed to persist extension state: {}", persisted.error().message());
    log::error(kLogTarget, text);
    co_return fail("error during extension setup: " + text);
  }
  co_return Result<void>();
}

async::Task<Result<bool>> remove_session_extension(Agent& agent, std::string key, std::string session_id) {
  auto session = co_await agent.sessions()->get_session_record(session_id);
  if (!session) {
    co_return std::unexpected(session::to_error(session.error()));
  }
  auto recorded = session_enabled_extensions(session->extension_data);
  std::vector<extension::ExtensionConfig> listed =
      recorded ? std::move(*recorded) : configured_enabled_extensions(config::Config::global());
  std::size_t matches = 0;
  for (const auto& config : listed) {
    if (config.key() == key) {
      ++matches;
    }
  }
  if (matches == 0) {
    co_return false;
  }
  if (matches > 1) {
    co_return std::unexpected(Error(fmt::format("Duplicate session extension key '{}'", key)));
  }
  co_await agent.extensions()->remove_extension(key);
  auto persisted = co_await persist_extension_state(agent, session_id);
  if (!persisted) {
    std::string text = fmt::format("Failed to persist extension state: {}", persisted.error().message());
    log::error(kLogTarget, text);
    co_return std::unexpected(Error(text));
  }
  co_return true;
}

}  // namespace tovan::agent
