/*
 * Turns the saved gateway list into ready configurations and into a status report.
 * read_saved_gateways yields the plain entries, load_saved_configs joins each one with its
 * platform secret, and gateway_status combines the result with the running types and the stored
 * pairings for format_status to print. A malformed list counts as empty, while a missing secret
 * costs only the entry concerned.
 */
#include "tovan/gateway/saved_gateways.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "tovan/base/json.hpp"
#include "tovan/config/env_value.hpp"
#include "tovan/gateway/log_target.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/log/log.hpp"

namespace tovan::gateway {

namespace {

// An entry is an object of named fields or, in JSON text (the environment, a YAML string),
// the same fields by position: [type, max_sessions] or [type, max_sessions, allowed_user_ids].
std::optional<SavedGatewayEntry> decode_entry(const Json& v, bool from_json_text) {
  json::ObjectReader r(json::Node(v), "struct GatewayConfigEntry",
                       {.positional = from_json_text, .optional_may_end = true});
  SavedGatewayEntry e;
  e.gateway_type = r.required<std::string>("gateway_type");
  e.max_sessions = r.required<std::uint64_t>("max_sessions");
  e.allowed_user_ids = r.optional<std::vector<std::string>>("allowed_user_ids");
  // Whether the fields could be read shows only here, so e must not be used before this result is
  // checked.
  auto read = r.finish(std::move(e));
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

// Depends on the type alone, so two entries of one type share a secret: "chat" gives
// "gateway_platform_config_chat".
std::string platform_config_secret_key(std::string_view gateway_type) {
  return "gateway_platform_config_" + std::string(gateway_type);
}

std::vector<SavedGatewayEntry> read_saved_gateways(const config::Config& config) {
  auto value = config.get_param<Json>(kGatewayConfigsKey);
  if (!value) return {};
  // A value from the environment is JSON text even when it arrives already parsed, so its entries
  // may be positional.
  bool from_json_text = config.env_override(kGatewayConfigsKey).has_value();
  if (value->is_string()) {
    *value = config::base::parse_env_value(value->get<std::string>());
    from_json_text = true;
  }
  if (!value->is_array()) return {};
  std::vector<SavedGatewayEntry> out;
  for (const auto& item : *value) {
    auto e = decode_entry(item, from_json_text);
    // One bad entry makes the whole list unreadable.
    if (!e) return {};
    out.push_back(std::move(*e));
  }
  return out;
}

// Keeps the order of the saved list.
std::vector<GatewayConfig> load_saved_configs(const config::Config& config) {
  std::vector<GatewayConfig> out;
  for (auto& entry : read_saved_gateways(config)) {
    auto secret = config.get_secret<Json>(platform_config_secret_key(entry.gateway_type));
    if (!secret) {
      TOVAN_LOG_ERROR(kManagerLogTarget, "skipping gateway with missing platform config secret",
                     {"gateway", entry.gateway_type}, {"error", secret.error().message()});
      continue;
    }
    Json platform = std::move(*secret);
    // A list in the entry, even an empty one, replaces the one in the secret; without it the
    // secret's own value stands.
    if (entry.allowed_user_ids) {
      // Only an object can take the named member set next.
      if (!platform.is_object()) platform = Json::object();
      platform["allowed_user_ids"] = *entry.allowed_user_ids;
    }
    out.push_back({entry.gateway_type, std::move(platform), entry.max_sessions});
  }
  return out;
}

// Saved gateways are taken from load_saved_configs, so one that isn't running and has no secret
// doesn't appear.
std::vector<GatewayStatus> gateway_status(const config::Config& config, const PairingStore& pairings,
                                          const std::vector<std::string>& running_types) {
  // Read once, so that all gateways in the report reflect the same moment.
  const auto entries = pairings.entries();
  auto paired_of = [&](const std::string& type) {
    std::vector<PairedUserInfo> users;
    for (const auto& p : entries) {
      // Users who are unpaired or still hold a pending code are left out.
      const auto* paired = std::get_if<Paired>(&p.state);
      if (paired && p.user.platform == type) users.push_back({p.user, paired->session_id, paired->paired_at});
    }
    return users;
  };
  std::vector<GatewayStatus> report;
  std::set<std::string> listed;
  for (const auto& type : running_types) {
    // Running types go in first, and the set admits each type once. With "chat" both running and
    // saved, the report has one line for it, marked as running.
    if (listed.insert(type).second) report.push_back({type, paired_of(type), true});
  }
  // Saved gateways list their pairings too: the process running one is not this one.
  for (const auto& cfg : load_saved_configs(config)) {
    if (listed.insert(cfg.gateway_type).second) report.push_back({cfg.gateway_type, paired_of(cfg.gateway_type), false});
  }
  // Types are unique by now, so sorting by type gives the same order every time.
  std::sort(report.begin(), report.end(),
            [](const GatewayStatus& a, const GatewayStatus& b) { return a.gateway_type < b.gateway_type; });
  return report;
}

// One line per gateway and an indented one per paired user, such as "chat: stopped (1 paired
// users)" followed by "  - chat/42 (session: s1)" for a user without a display name.
std::string format_status(const std::vector<GatewayStatus>& report) {
  if (report.empty()) return "No gateways configured.\n";
  std::string out;
  for (const auto& s : report) {
    out += fmt::format("{}: {} ({} paired users)\n", s.gateway_type, s.running ? "running" : "stopped",
                       s.paired_users.size());
    for (const auto& u : s.paired_users) {
      out += fmt::format("  - {}/{} (session: {})\n", u.user.platform, u.user.display_name.value_or(u.user.user_id),
                         u.session_id);
    }
  }
  return out;
}

}  // namespace tovan::gateway
