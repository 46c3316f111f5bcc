/*
 * Looks up object members without throwing when the value is not an object or the key is absent.
 */
#include "json_members.hpp"

namespace tovan::acp_agent {

std::string text_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  // JSON null counts as absent; the pointer refers into `object`.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace tovan::acp_agent
