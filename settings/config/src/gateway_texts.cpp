/*
 * Supplies the gateway's pairing state setter and its failure messages, each a fixed phrase
 * followed by the configuration error's own message.
 */
#include "tovan/config/gateway_texts.hpp"

namespace tovan::config::gateway {

// Changes only the mapping in memory; the caller has to save it.
void set_pairing_state(YamlMapping& pairing, std::string_view state) {
  pairing.set("state", YamlValue(std::string(state)));
}

std::string save_pairings_failed(const ConfigError& e) {
  return "failed to save gateway pairings: " + e.message();
}
std::string consume_pending_code_failed(const ConfigError& e) {
  return "failed to consume pending code: " + e.message();
}
std::string verify_legacy_codes_failed(const ConfigError& e) {
  return "failed to verify legacy pending codes: " + e.message();
}
std::string migrate_pending_codes_failed(const ConfigError& e) {
  return "failed to migrate pending codes: " + e.message();
}

}  // namespace tovan::config::gateway
