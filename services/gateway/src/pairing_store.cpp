/*
 * Keeps the pairing state of chat users in a table in memory, backed by a single list in the
 * configuration. load fills the table once; get_state and entries then hand out copies under the
 * mutex, and set_state changes one user and writes the complete list back under that same mutex.
 * Records that can't be decoded are kept in raw form beside the table and written back with it, so
 * that saving one user doesn't erase them. Decoding and encoding mirror each other, with the state
 * as a nested object whose tag decides which fields it has.
 */
#include "tovan/gateway/pairing_store.hpp"

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/env_value.hpp"
#include "tovan/config/gateway_texts.hpp"

namespace tovan::gateway {

namespace {


// A member that is null counts as the wrong type, not as missing.
std::expected<std::string, std::string> text_member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::unexpected(std::string("missing field `") + name + "`");
  if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + name + "`, expected a string");
  return it->get<std::string>();
}

std::expected<std::int64_t, std::string> time_member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::unexpected(std::string("missing field `") + name + "`");
  if (!it->is_number_integer() || it->is_number_unsigned()) {
    // Unsigned here means above the signed range; smaller unsigned values still read.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    return std::unexpected(std::string("invalid value for `") + name + "`, expected i64");
  }
  return it->get<std::int64_t>();
}

// The "state" tag picks the fields that must be present; members that the chosen state doesn't use
// are ignored. An unknown tag fails the record, which load then treats as unreadable.
std::expected<PairingState, std::string> decode_state(const Json& v) {
  if (!v.is_object()) return std::unexpected("invalid type: expected a state mapping");
  TOVAN_TRY(auto tag, text_member(v, "state"));
  if (tag == "unpaired") return Unpaired{};
  if (tag == "pending_code") {
    TOVAN_TRY(auto code, text_member(v, "code"));
    TOVAN_TRY(auto expires, time_member(v, "expires_at"));
    return PendingCode{std::move(code), expires};
  }
  if (tag == "paired") {
    TOVAN_TRY(auto session, text_member(v, "session_id"));
    TOVAN_TRY(auto at, time_member(v, "paired_at"));
    return Paired{std::move(session), at};
  }
  return std::unexpected("unknown variant `" + tag + "`, expected one of `unpaired`, `pending_code`, `paired`");
}

// A stored list of records; a YAML string may hold the list as JSON text.
std::optional<Json> stored_list(const config::Config& config) {
  auto value = config.get_param<Json>(kPairingsKey);
  if (!value) return std::nullopt;
  if (value->is_string()) *value = config::base::parse_env_value(value->get<std::string>());
  // A null value is a valid empty list, whereas any other value that isn't a list yields nothing.
  if (value->is_null()) return Json::array();
  if (!value->is_array()) return std::nullopt;
  return std::move(*value);
}

}  // namespace

// Fails on the first bad field, so a record is taken whole or not at all.
std::expected<StoredPairing, std::string> decode_stored_pairing(const Json& v) {
  if (!v.is_object()) return std::unexpected("invalid type: expected struct StoredPairing");
  TOVAN_TRY(auto platform, text_member(v, "platform"));
  TOVAN_TRY(auto user_id, text_member(v, "user_id"));
  std::optional<std::string> display;
  // A missing name and a null one both mean that there is none; a name of another type fails the
  // record.
  if (auto it = v.find("display_name"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("invalid type for `display_name`, expected a string");
    display = it->get<std::string>();
  }
  auto it = v.find("state");
  if (it == v.end()) return std::unexpected("missing field `state`");
  TOVAN_TRY(auto state, decode_state(*it));
  return StoredPairing{{std::move(platform), std::move(user_id), std::move(display)}, std::move(state)};
}

// Writes what decode_stored_pairing reads. The display name is always present, as null when there
// is none, which reads back as no name.
Json encode_stored_pairing(const StoredPairing& p) {
  Json state = Json::object();
  if (std::holds_alternative<Unpaired>(p.state)) {
    state["state"] = "unpaired";
  } else if (const auto* pending = std::get_if<PendingCode>(&p.state)) {
    state["state"] = "pending_code";
    state["code"] = pending->code;
    state["expires_at"] = pending->expires_at;
  } else {
    const auto& paired = std::get<Paired>(p.state);
    state["state"] = "paired";
    state["session_id"] = paired.session_id;
    state["paired_at"] = paired.paired_at;
  }
  Json out = Json::object();
  out["platform"] = p.user.platform;
  out["user_id"] = p.user.user_id;
  out["display_name"] = p.user.display_name ? Json(*p.user.display_name) : Json(nullptr);
  out["state"] = std::move(state);
  return out;
}

// Never fails: without a usable list the store starts empty. No lock is needed, since nobody else
// holds the store until it is returned.
std::shared_ptr<PairingStore> PairingStore::load(const config::Config& config) {
  std::shared_ptr<PairingStore> shared(new PairingStore(config));
  auto& store = *shared;
  auto list = stored_list(config);
  if (!list) return shared;
  // Records from an override variable are not the file's; none of them is written back.
  const bool from_file = !config.env_override(kPairingsKey).has_value();
  for (const auto& item : *list) {
    auto pairing = decode_stored_pairing(item);
    if (!pairing) {
      if (from_file) store.unreadable_.push_back(item);
      continue;
    }
    // A later record of the same user takes over the state; the first name stays.
    auto [slot, inserted] = store.table_.try_emplace(pairing->user, pairing->state);
    if (!inserted) slot->second = std::move(pairing->state);
  }
  return shared;
}

// A user without a record is Unpaired, so callers need no separate case for strangers. The state
// is copied out while the lock is held.
PairingState PairingStore::get_state(const PlatformUser& user) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(user);
  return it == table_.end() ? PairingState{Unpaired{}} : it->second;
}

// A snapshot: later changes to the store don't show in it.
std::vector<StoredPairing> PairingStore::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<StoredPairing> out;
  for (const auto& [user, state] : table_) out.push_back({user, state});
  return out;
}

// The lock is held through the save, so two callers can't write their lists in the opposite order
// to their changes.
Result<void> PairingStore::set_state(const PlatformUser& user, PairingState state) {
  std::lock_guard lock(mutex_);
  // The state is copied here rather than moved, because the next line still needs it when the user
  // already has an entry.
  auto [slot, inserted] = table_.try_emplace(user, state);
  if (!inserted) slot->second = std::move(state);
  Json list = Json::array();
  for (const auto& [u, s] : table_) list.push_back(encode_stored_pairing({u, s}));
  // Records that load couldn't read follow the readable ones, unchanged. With three users in the
  // table and one such record, four items are written.
  for (const auto& raw : unreadable_) list.push_back(raw);
  auto saved = config_->set_param<Json>(kPairingsKey, list);
  if (!saved) return fail(config::gateway::save_pairings_failed(saved.error()));
  return {};
}

}  // namespace tovan::gateway
