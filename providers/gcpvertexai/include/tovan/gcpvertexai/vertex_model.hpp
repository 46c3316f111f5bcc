#pragma once
// What a Vertex AI model name says: its publisher, request format and where it is served.

#include <expected>
#include <string>
#include <string_view>

namespace tovan::gcpvertexai {

inline constexpr std::string_view kDefaultApiHost = "aiplatform.googleapis.com";

struct VertexModel {
  enum class Kind { Claude, Gemini, Maas };
  Kind kind;
  std::string name;
  std::string maas_publisher;

  // "Unsupported Vertex AI model: <name>" for anything else.
  static std::expected<VertexModel, std::string> parse(std::string_view name);
  [[nodiscard]] std::string publisher() const;
  [[nodiscard]] std::string known_location() const;
  [[nodiscard]] std::string api_version() const { return kind == Kind::Claude ? "v1" : "v1beta1"; }
  [[nodiscard]] std::string method() const {
    return kind == Kind::Claude ? "streamRawPredict" : "streamGenerateContent";
  }
};

// The API base URL of a location. `api_host` is a host name; one written with a scheme is
// a whole base URL that serves every location (a relay, or a test's loopback server).
std::string host_for_location(std::string_view location, std::string_view api_host);

}  // namespace tovan::gcpvertexai
