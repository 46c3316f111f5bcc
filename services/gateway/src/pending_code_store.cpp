/*
 * Holds issued pairing codes until they are used, as one record in the secret store: the codes, a
 * flag for the finished import, and a list of revoked codes. Issuing and taking a code both begin
 * with revoke_legacy_codes, which refuses to go on while codes are still found in the ordinary
 * configuration. Every change then runs as one cycle that loads the record, edits it and writes it
 * back inside a single secrets update. Several older shapes can be decoded, but only the object
 * form is written.
 */
#include "tovan/gateway/pending_code_store.hpp"

#include <algorithm>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/env_value.hpp"
#include "tovan/config/gateway_texts.hpp"
#include "tovan/config/secret_store.hpp"
#include "tovan/json/node.hpp"

namespace tovan::gateway {

namespace {

using tovan::json::describe;

std::expected<std::string, std::string> text_field(const Json& v) {
  if (!v.is_string()) return std::unexpected("invalid type: " + describe(v) + ", expected a string");
  return v.get<std::string>();
}

// Reads 100 and -100 alike, and refuses fractions and numbers above INT64_MAX.
std::expected<std::int64_t, std::string> i64_field(const Json& v) {
  // The reader keeps non-negative integers unsigned; only those past the signed range fail.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected("invalid value: integer `" + v.dump() + "`, expected i64");
    }
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer()) return std::unexpected("invalid type: " + describe(v) + ", expected i64");
  return v.get<std::int64_t>();
}

// One item that isn't text fails the whole list.
std::expected<std::vector<std::string>, std::string> text_list(const Json& v) {
  if (!v.is_array()) return std::unexpected("invalid type: " + describe(v) + ", expected a sequence");
  std::vector<std::string> out;
  for (const auto& item : v) {
    TOVAN_TRY(auto t, text_field(item));
    out.push_back(std::move(t));
  }
  return out;
}

// One unreadable code fails the whole list, so no code is dropped silently.
std::expected<std::vector<StoredPendingCode>, std::string> code_list(const Json& v) {
  if (!v.is_array()) return std::unexpected("invalid type: " + describe(v) + ", expected a sequence");
  std::vector<StoredPendingCode> out;
  for (const auto& item : v) {
    TOVAN_TRY(auto c, decode_pending_code(item));
    out.push_back(std::move(c));
  }
  return out;
}

// Reads the record either by position, as [codes, legacy_import_complete, imported_legacy_codes],
// or as an object. Only the codes are required in both; a missing flag stays at its default and a
// missing revocation list stays empty.
std::expected<StoredPendingCodes, std::string> decode_record(const Json& v) {
  StoredPendingCodes r;
  if (v.is_array()) {
    // An empty array is refused here, which lets decode_pending_codes read it as a bare list with
    // no codes.
    if (v.empty() || v.size() > 3) return std::unexpected("invalid length");
    TOVAN_TRY(auto codes, code_list(v[0]));
    r.codes = std::move(codes);
    if (v.size() > 1) {
      if (!v[1].is_boolean()) return std::unexpected("invalid type: " + describe(v[1]) + ", expected a boolean");
      r.legacy_import_complete = v[1].get<bool>();
    }
    if (v.size() > 2) {
      TOVAN_TRY(auto ids, text_list(v[2]));
      r.imported_legacy_codes = std::move(ids);
    }
    return r;
  }
  if (!v.is_object()) return std::unexpected("invalid type: " + describe(v) + ", expected struct StoredPendingCodes");
  const auto codes_it = v.find("codes");
  if (codes_it == v.end()) return std::unexpected("missing field `codes`");
  TOVAN_TRY(auto codes, code_list(*codes_it));
  r.codes = std::move(codes);
  if (auto it = v.find("legacy_import_complete"); it != v.end()) {
    if (!it->is_boolean()) return std::unexpected("invalid type: " + describe(*it) + ", expected a boolean");
    r.legacy_import_complete = it->get<bool>();
  }
  if (auto it = v.find("imported_legacy_codes"); it != v.end()) {
    TOVAN_TRY(auto ids, text_list(*it));
    r.imported_legacy_codes = std::move(ids);
  }
  return r;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Drops codes on the revocation list; true when one was dropped.
bool drop_revoked(StoredPendingCodes& r) {
  const auto before = r.codes.size();
  std::erase_if(r.codes, [&](const StoredPendingCode& c) { return contains(r.imported_legacy_codes, c.code); });
  return r.codes.size() != before;
}

// must_write is true when the secret is absent or its import flag isn't set, so that a cycle can
// store the current form even if it changes nothing else.
struct Loaded {
  StoredPendingCodes record;
  bool must_write = false;
};

config::ConfigResult<Loaded> load_from(const config::SecretMap& secrets) {
  const auto it = secrets.find(std::string(kPendingCodesKey));
  // No record yet is not an error: the cycle starts from an empty one.
  if (it == secrets.end()) return Loaded{{}, true};
  auto decoded = decode_pending_codes(it->second);
  // An unreadable record stops the cycle before anything is written, so it isn't replaced by an
  // empty one.
  if (!decoded) return std::unexpected(config::ConfigError::deserialize(decoded.error()));
  // A bare list decodes with legacy_import_complete false, so it is written back too.
  return Loaded{std::move(*decoded), !decoded->legacy_import_complete};
}

// One locked cycle; `change` says whether the record is to be written.
config::ConfigResult<> locked_cycle(const config::Config& config,
                                    const std::function<bool(StoredPendingCodes&, bool must_write)>& change) {
  return config.update_secrets([&](config::SecretMap& secrets) -> config::ConfigResult<> {
    TOVAN_TRY(auto loaded, load_from(secrets));
    // When change returns false the secrets stay as they were loaded.
    if (change(loaded.record, loaded.must_write)) {
      secrets[std::string(kPendingCodesKey)] = encode_pending_codes(loaded.record);
    }
    return {};
  });
}

// Collects codes from the environment override and from each configuration file. The same code can
// appear more than once; revoke_legacy_codes sorts that out. Any source that can't be read or
// decoded fails the whole search, and no code is issued or taken then.
config::ConfigResult<std::vector<StoredPendingCode>> legacy_codes(const config::Config& config) {
  std::vector<StoredPendingCode> found;
  if (auto env = config.env_override(kPendingCodesKey)) {
    auto codes = code_list(config::base::parse_env_value(*env));
    if (!codes) return std::unexpected(config::ConfigError::deserialize(codes.error()));
    found.insert(found.end(), codes->begin(), codes->end());
  }
  for (const auto& path : config.config_paths()) {
    TOVAN_TRY(auto values, config::FileSecretStore::read_values_file(path));
    auto it = values.find(std::string(kPendingCodesKey));
    // A file without the key, or with a null value, holds no codes.
    if (it == values.end() || it->second.is_null()) continue;
    auto codes = code_list(it->second);
    if (!codes) return std::unexpected(config::ConfigError::deserialize(codes.error()));
    found.insert(found.end(), codes->begin(), codes->end());
  }
  return found;
}

}  // namespace

// Reads a code by position, as [code, gateway_type, expires_at], or as an object with these three
// names. The positional form needs exactly three elements.
std::expected<StoredPendingCode, std::string> decode_pending_code(const Json& v) {
  if (v.is_array()) {
    if (v.size() < 3) return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct StoredPendingCode with 3 elements");
    if (v.size() > 3) return std::unexpected("trailing characters");
    TOVAN_TRY(auto code, text_field(v[0]));
    TOVAN_TRY(auto type, text_field(v[1]));
    TOVAN_TRY(auto expires, i64_field(v[2]));
    return StoredPendingCode{std::move(code), std::move(type), expires};
  }
  if (!v.is_object()) return std::unexpected("invalid type: " + describe(v) + ", expected struct StoredPendingCode");
  StoredPendingCode c;
  // Presence is checked for all three before any type, so the lookups with at() below can't fail,
  // and a missing field is reported ahead of a wrong type.
  for (const char* name : {"code", "gateway_type", "expires_at"}) {
    if (!v.contains(name)) return std::unexpected(std::string("missing field `") + name + "`");
  }
  TOVAN_TRY(auto code, text_field(v.at("code")));
  TOVAN_TRY(auto type, text_field(v.at("gateway_type")));
  TOVAN_TRY(auto expires, i64_field(v.at("expires_at")));
  return StoredPendingCode{std::move(code), std::move(type), expires};
}

// The record form is tried first, then a bare list of codes. The two don't clash: in a record
// array the first element is itself a list of codes, while in a bare list it is a single code. So
// [[], true] is an empty record with the import done, and [] is a bare list with no codes.
std::expected<StoredPendingCodes, std::string> decode_pending_codes(const Json& value) {
  if (auto record = decode_record(value)) return record;
  if (auto list = code_list(value)) return StoredPendingCodes{std::move(*list), false, {}};
  return std::unexpected("data did not match any variant of untagged enum StoredPendingCodesValue");
}

// Always writes all three fields in object form, whatever form was read.
Json encode_pending_codes(const StoredPendingCodes& record) {
  Json codes = Json::array();
  for (const auto& c : record.codes) {
    codes.push_back(Json{{"code", c.code}, {"gateway_type", c.gateway_type}, {"expires_at", c.expires_at}});
  }
  Json out = Json::object();
  out["codes"] = std::move(codes);
  out["legacy_import_complete"] = record.legacy_import_complete;
  out["imported_legacy_codes"] = record.imported_legacy_codes;
  return out;
}

// Succeeds only when no old codes are found. Otherwise it puts them on the revocation list and
// still fails, so that the caller stops and the user is told to clean up the configuration.
// Repeating the call gives the same failure until they are gone.
Result<void> PendingCodeStore::revoke_legacy_codes() const {
  auto found = legacy_codes(*config_);
  if (!found) return fail(config::gateway::verify_legacy_codes_failed(found.error()));
  if (found->empty()) return {};
  auto migrated = locked_cycle(*config_, [&](StoredPendingCodes& r, bool must_write) {
    bool changed = false;
    for (const auto& c : *found) {
      // Keeps each revoked code on the list once, even if several files hold it.
      if (!contains(r.imported_legacy_codes, c.code)) {
        r.imported_legacy_codes.push_back(c.code);
        changed = true;
      }
    }
    // The call stands on the left of the || so that it runs even when changed is already true. It
    // removes stored codes that the loop has just revoked.
    changed = drop_revoked(r) || changed;
    // On a repeated call with the same leftovers nothing is new, so the secret isn't written
    // again.
    if (!changed && !must_write) return false;
    r.legacy_import_complete = true;
    return true;
  });
  if (!migrated) return fail(config::gateway::migrate_pending_codes_failed(migrated.error()));
  return fail(
      "legacy pending codes remain in ordinary configuration and have been revoked; stop older Tovan processes, "
      "remove GATEWAY_PENDING_CODES and gateway_pending_codes from configured files, then retry and generate a new "
      "pairing code");
}

// Replaces a stored code of the same text, so a code appears at most once, with the latest type
// and expiry.
Result<void> PendingCodeStore::issue_code(const std::string& code, const std::string& gateway_type,
                                          std::int64_t expires_at) const {
  if (auto guard = revoke_legacy_codes(); !guard) return guard;
  auto saved = locked_cycle(*config_, [&](StoredPendingCodes& r, bool) {
    // The order matters: stored codes on the revocation list go first, and only then is the new
    // code taken off that list. Left on it, the new code would be dropped by the next cycle.
    drop_revoked(r);
    std::erase(r.imported_legacy_codes, code);
    r.legacy_import_complete = true;
    std::erase_if(r.codes, [&](const StoredPendingCode& c) { return c.code == code; });
    r.codes.push_back({code, gateway_type, expires_at});
    return true;
  });
  if (!saved) return fail("failed to save pending codes: " + saved.error().message());
  return {};
}

// Returns the gateway type the code was issued for, or nothing when the code is unknown or
// expired. Looking up and removing happen in one cycle, so a code can be taken only once.
Result<std::optional<std::string>> PendingCodeStore::take_code(const std::string& code, std::int64_t now) const {
  TOVAN_TRY_VOID(revoke_legacy_codes());
  std::optional<std::string> type;
  auto taken = locked_cycle(*config_, [&](StoredPendingCodes& r, bool must_write) {
    bool changed = !r.legacy_import_complete;
    r.legacy_import_complete = true;
    changed = drop_revoked(r) || changed;
    // Searched after the revoked codes are dropped, so a revoked code is never found.
    const auto it = std::find_if(r.codes.begin(), r.codes.end(), [&](const StoredPendingCode& c) { return c.code == code; });
    // The last second still counts: a code with expires_at 100 is accepted at 100 and refused at
    // 101.
    if (it != r.codes.end()) {
      // Used up whether or not it was still valid.
      if (it->expires_at >= now) type = it->gateway_type;
      r.codes.erase(it);
      changed = true;
    }
    // An unknown code causes no write once the record is in its current form.
    return changed || must_write;
  });
  // If the removal can't be saved the type is withheld, even when the code matched, because the
  // code would still be there to use again.
  if (!taken) return fail(config::gateway::consume_pending_code_failed(taken.error()));
  return type;
}

}  // namespace tovan::gateway
