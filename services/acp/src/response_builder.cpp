/*
 * Builds the JSON that describes a session's settings: the mode state and four select options for
 * provider, mode, model and thinking effort. build_session_config joins the parts. It fills in the
 * modes in every case, but adds the options only when the session has a provider and a model and
 * the inventory knows that provider. The effort choices depend on a source that
 * thinking_effort_source reads from the agent, since a provider with its own session may bring its
 * own selector.
 */
#include "tovan/acp/response_builder.hpp"

#include <algorithm>
#include <array>

#include <tovan/acp_agent/acp_provider.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/provider/model_capabilities.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::acp::response_builder {

namespace {

struct ModeRow {
  provider::TovanMode mode;
  std::string_view description;
};

// The row order is the order in which clients get the modes.
constexpr std::array<ModeRow, 4> kModes{{
    {provider::TovanMode::Auto, "Automatically approve tool calls"},
    {provider::TovanMode::Approve, "Ask before every tool call"},
    {provider::TovanMode::SmartApprove, "Ask only for sensitive tool calls"},
    {provider::TovanMode::Chat, "Chat only, no tool calls"},
}};

constexpr std::array<provider::ThinkingEffort, 5> kEfforts{provider::ThinkingEffort::Off, provider::ThinkingEffort::Low,
                                                          provider::ThinkingEffort::Medium,
                                                          provider::ThinkingEffort::High, provider::ThinkingEffort::Max};

Json select_value(std::string_view id, std::string_view name) {
  Json v = Json::object();
  v["value"] = id;
  v["name"] = name;
  return v;
}

// Description and category are left out when absent, not sent as null.
Json select_option(std::string_view id, std::string_view name, std::optional<std::string_view> description,
                    std::optional<std::string_view> category, std::string_view current, Json options) {
  Json o = Json::object();
  o["id"] = id;
  o["name"] = name;
  if (description) o["description"] = *description;
  if (category) o["category"] = *category;
  o["type"] = "select";
  o["currentValue"] = current;
  o["options"] = std::move(options);
  return o;
}

void sort_by_name(std::vector<ProviderChoice>& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
}

// The effort values and the current one.
std::pair<Json, std::string> effort_values(const provider::ModelConfig& config, const ThinkingEffortSource& source) {
  Json values = Json::array();
  if (source.kind == ThinkingEffortSource::Kind::AgentOption) {
    const auto& option = source.option;
    for (const auto& [id, label] : option.values) values.push_back(select_value(id, label));
    // The agent's value for what the settings ask, matched as the agent provider matches it.
    const acp_agent::EffortOptionState state{option.option_id, option.values, option.current};
    std::string current;
    // Falls back in steps: the match for the settings, the agent's current value, the first listed
    // value, and an empty string when there are none. With low and high listed, no match and no
    // current value, the result is low.
    if (auto matching = acp_agent::effort_value_for_model(state, config)) {
      current = std::move(*matching);
    } else if (option.current) {
      current = *option.current;
    } else if (!option.values.empty()) {
      current = option.values.front().first;
    }
    return {std::move(values), std::move(current)};
  }
  if (source.kind == ThinkingEffortSource::Kind::Native && provider::is_reasoning_model(config)) {
    for (auto level : kEfforts) values.push_back(select_value(provider::to_string(level), provider::to_string(level)));
    auto level = config.thinking_effort();
    // The model config's own level comes first, then the global setting, and off when neither is
    // set.
    if (!level) level = config::model::configured_thinking_effort(config::Config::global());
    return {std::move(values), provider::to_string(level.value_or(provider::ThinkingEffort::Off))};
  }
  // Models without reasoning and agents without a selector get off as the only choice, so the
  // option is still shown.
  values.push_back(select_value("off", "off"));
  return {std::move(values), "off"};
}

}  // namespace

Json build_mode_state(provider::TovanMode mode) {
  Json available = Json::array();
  for (const auto& row : kModes) {
    Json m = Json::object();
    m["id"] = session_record::to_text(row.mode);
    m["name"] = session_record::to_text(row.mode);
    m["description"] = row.description;
    available.push_back(std::move(m));
  }
  Json state = Json::object();
  state["availableModes"] = std::move(available);
  state["currentModeId"] = session_record::to_text(mode);
  return state;
}

ModelChoices build_model_choices(std::string current, const std::vector<provider_registry::inventory::InventoryModel>& models) {
  ModelChoices out;
  for (const auto& m : models) out.choices.emplace_back(m.model_id, m.name);
  const bool listed =
      std::any_of(out.choices.begin(), out.choices.end(), [&](const auto& c) { return c.first == current; });
  // A current model the inventory lacks is still offered, first and with its id as name: current x
  // with a and b listed gives x, a, b.
  if (!listed) out.choices.insert(out.choices.begin(), {current, current});
  // Moved last, since the search and the insert above both use it.
  out.current = std::move(current);
  return out;
}

async::Task<std::vector<ProviderChoice>> build_provider_choices(std::optional<std::string> current) {
  std::vector<ProviderChoice> list;
  // A registry failure is not reported: the list is then built from the current provider and the
  // default entry alone.
  if (auto registered = co_await provider_registry::init::providers()) {
    for (const auto& [meta, type] : *registered) list.push_back({meta.name, meta.display_name});
  }
  sort_by_name(list);
  // std::unique drops only neighbours, so the sort must come first; being stable, it lets the
  // first registered of equal names survive.
  list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name == b.name; }),
             list.end());
  // An unregistered current provider is added under its own name and sorted in. Registered b and a
  // with current c give a, b, c behind the default entry, which is put first below.
  if (current && *current != "tovan" &&
      std::none_of(list.begin(), list.end(), [&](const auto& p) { return p.name == *current; })) {
    list.push_back({*current, *current});
    sort_by_name(list);
  }
  list.insert(list.begin(), ProviderChoice{"tovan", "Tovan (Default)"});
  co_return list;
}

Json build_config_options(const Json& mode_state, const ModelChoices& models, const provider::ModelConfig& config,
                           const std::string& provider_name, const std::vector<ProviderChoice>& providers,
                           const ThinkingEffortSource& effort) {
  Json provider_values = Json::array();
  for (const auto& p : providers) provider_values.push_back(select_value(p.name, p.display_name));

  Json mode_values = Json::array();
  // The modes are taken from the state passed in, so both views agree. at() throws when a key is
  // missing, so the state must have the shape that build_mode_state gives it.
  for (const auto& m : mode_state.at("availableModes")) {
    Json v = select_value(m.at("id").get<std::string>(), m.at("name").get<std::string>());
    v["description"] = m.at("description");
    mode_values.push_back(std::move(v));
  }

  Json model_values = Json::array();
  for (const auto& [id, name] : models.choices) model_values.push_back(select_value(id, name));

  auto [effort_list, effort_current] = effort_values(config, effort);

  Json options = Json::array();
  options.push_back(select_option("provider", "Provider", std::nullopt, std::nullopt, provider_name,
                                  std::move(provider_values)));
  options.push_back(select_option("mode", "Mode", std::nullopt, "mode", mode_state.at("currentModeId").get<std::string>(),
                                  std::move(mode_values)));
  options.push_back(select_option("model", "Model", std::nullopt, "model", models.current, std::move(model_values)));
  options.push_back(select_option("thinking_effort", "Thinking effort",
                                  "Controls reasoning effort for models that support extended thinking.",
                                  "thought_level", effort_current, std::move(effort_list)));
  return options;
}

ThinkingEffortSource thinking_effort_source(const agent::Agent& agent) {
  auto provider = agent.provider();
  // No provider, no session of its own or no state yet gives the default source.
  if (!provider) return {};
  auto* agent_session = (*provider)->agent_session();
  if (agent_session == nullptr) return {};
  auto state = agent_session->current_session_state();
  if (!state) return {};
  // A provider with a session of its own: its effort selector, when it offers one, is
  // {"thinkingEffort": {"id", "options": [{"value", "name"}], "currentValue"}}.
  ThinkingEffortSource out;
  // From here on the provider has session state of its own, so a missing or malformed selector
  // means no effort option instead of the default source.
  out.kind = ThinkingEffortSource::Kind::NoAgentOption;
  if (!state->is_object() || !state->contains("thinkingEffort")) return out;
  const auto& option = state->at("thinkingEffort");
  if (!option.is_object() || !option.contains("options") || !option.at("options").is_array()) return out;
  // A list of options is enough to count as a selector; the id and the current value keep their
  // defaults when they are not strings.
  out.kind = ThinkingEffortSource::Kind::AgentOption;
  if (option.contains("id") && option.at("id").is_string()) out.option.option_id = option.at("id").get<std::string>();
  for (const auto& v : option.at("options")) {
    if (!v.is_object() || !v.contains("value") || !v.at("value").is_string()) continue;
    std::string id = v.at("value").get<std::string>();
    // An entry without a name is shown by its value: {"value": "high"} gives high twice. The name
    // is read before the id is moved.
    std::string name = v.contains("name") && v.at("name").is_string() ? v.at("name").get<std::string>() : id;
    out.option.values.emplace_back(std::move(id), std::move(name));
  }
  if (option.contains("currentValue") && option.at("currentValue").is_string()) {
    out.option.current = option.at("currentValue").get<std::string>();
  }
  return out;
}

async::Task<SessionConfig> build_session_config(const provider_registry::inventory::ProviderInventory& inventory,
                                                const session_record::Session& session, ThinkingEffortSource effort) {
  SessionConfig out{build_mode_state(session.tovan_mode), std::nullopt};
  // Modes need no provider or model, so they are returned alone when either is absent.
  if (!session.provider_name || !session.model_config) co_return out;
  auto entry = co_await inventory.lookup(*session.provider_name);
  // A provider the inventory does not know ends the same way, before the provider list is built.
  if (!entry) co_return out;
  auto models = build_model_choices(session.model_config->model_name, entry->models);
  auto providers = co_await build_provider_choices(session.provider_name);
  out.config_options =
      build_config_options(out.modes, models, *session.model_config, *session.provider_name, providers, effort);
  co_return out;
}

}  // namespace tovan::acp::response_builder
