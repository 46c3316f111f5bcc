/*
 * Derives from a model's name the publisher and location used in its Vertex AI address, and turns
 * a location into a host. parse settles the kind once, and the other methods switch on it.
 */
#include "tovan/gcpvertexai/vertex_model.hpp"

namespace tovan::gcpvertexai {

std::expected<VertexModel, std::string> VertexModel::parse(std::string_view name) {
  if (name.starts_with("claude-")) return VertexModel{Kind::Claude, std::string(name), {}};
  if (name.starts_with("gemini-")) return VertexModel{Kind::Gemini, std::string(name), {}};
  // The prefixes were tried first, so "claude-x-maas" is still Claude. The suffix guarantees a
  // hyphen for find: "qwen3-coder-maas" yields publisher "qwen3", and "-maas" an empty one.
  if (name.ends_with("-maas")) {
    return VertexModel{Kind::Maas, std::string(name), std::string(name.substr(0, name.find('-')))};
  }
  return std::unexpected("Unsupported Vertex AI model: " + std::string(name));
}

std::string VertexModel::publisher() const {
  switch (kind) {
    case Kind::Claude: return "anthropic";
    case Kind::Gemini: return "google";
    case Kind::Maas: return maas_publisher;
  }
  return {};
}

std::string VertexModel::known_location() const {
  switch (kind) {
    case Kind::Claude: return "us-east5";
    case Kind::Gemini: return name.starts_with("gemini-3") ? "global" : "us-central1";
    case Kind::Maas: return "us-central1";
  }
  return {};
}

// An api_host with a scheme is used unchanged and the location ignored. The "global" match is
// case-sensitive.
std::string host_for_location(std::string_view location, std::string_view api_host) {
  if (api_host.find("://") != std::string_view::npos) return std::string(api_host);
  if (location == "global") return "https://" + std::string(api_host);
  return "https://" + std::string(location) + "-" + std::string(api_host);
}

}  // namespace tovan::gcpvertexai
