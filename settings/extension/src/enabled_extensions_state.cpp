#include "tovan/extension/enabled_extensions_state.hpp"

#include <fmt/format.h>

#include "tovan/extension/extension_name.hpp"

namespace tovan::extension {

const Json* get_extension_state(const ExtensionData& data, std::string_view name) {
  auto it = data.find(fmt::format("{}.{}", name, kExtensionStateVersion));
  return it == data.end() ? nullptr : &it->second;
}

json::Result<EnabledExtensionsState> EnabledExtensionsState::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct EnabledExtensionsState");
  EnabledExtensionsState out;
  out.extensions = r.required<std::vector<ExtensionConfig>>("extensions");
  return r.finish(std::move(out));
}

Json EnabledExtensionsState::to_value() const {
  Json list = Json::array();
  for (const auto& e : extensions) list.push_back(e.to_value());
  Json v = Json::object();
  v["extensions"] = std::move(list);
  return v;
}

std::optional<EnabledExtensionsState> EnabledExtensionsState::from_extension_data(
    const ExtensionData& data, const std::function<bool(std::string_view)>& is_platform_extension) {
  const Json* stored = get_extension_state(data, kName);
  if (stored == nullptr) return std::nullopt;
  auto state = json::from_value<EnabledExtensionsState>(*stored, &extension_decode_options());
  if (!state) return std::nullopt;
  std::erase_if(state->extensions, [&](const ExtensionConfig& e) {
    return e.type() == ExtensionKind::platform && !is_platform_extension(normalize_extension_name(e.name()));
  });
  return std::move(*state);
}

void EnabledExtensionsState::to_extension_data(const std::vector<ExtensionConfig>& extensions, ExtensionData& data) {
  EnabledExtensionsState state{extensions};
  data.insert_or_assign(fmt::format("{}.{}", kName, kExtensionStateVersion), state.to_value());
}

}  // namespace tovan::extension
