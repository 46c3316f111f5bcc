#pragma once
// The Vertex AI provider: Claude in the Anthropic format, Gemini and partner ("-maas")
// models in the Google format, sent to one project and location with Google Cloud tokens;
// 429 and 529 waited out, a refused token answered by discovering the credentials again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/gcpauth/gcp_auth.hpp"
#include "tovan/gcpvertexai/vertex_model.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::gcpvertexai {

inline constexpr std::string_view kDefaultResourceManagerUrl = "https://cloudresourcemanager.googleapis.com";
inline constexpr std::string_view kQuotaDocsUrl = "https://cloud.google.com/vertex-ai/generative-ai/docs/error-code-429";

struct VertexSettings {
  std::string project_id;
  std::string location = "us-central1";
  std::string api_host = std::string(kDefaultApiHost);
  std::string resource_manager_url = std::string(kDefaultResourceManagerUrl);
  provider::RetryConfig retry{6, 5000, 2.0, 320000, false};
  std::shared_ptr<const http::RequestDecorator> session_header;
};

class GcpVertexAiProvider : public provider::Provider {
public:
  GcpVertexAiProvider(VertexSettings settings, std::shared_ptr<gcpauth::GcpAuth> auth,
                      std::shared_ptr<http::HttpClient> client);

  [[nodiscard]] std::string_view get_name() const override { return "gcp_vertex_ai"; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;

  // The request body of a model: Anthropic's without "model" and with Vertex's version,
  // or Google's.
  std::expected<provider::Json, std::string> create_request(const VertexModel& model,
                                                            const provider::ModelConfig& config, std::string_view system,
                                                            const std::vector<conversation::Message>& messages,
                                                            const std::vector<provider::ToolDefinition>& tools) const;
  // "Bearer <token>", or "Authentication error: ..." when no token can be had.
  async::Task<std::expected<std::string, std::string>> get_auth_header() const;
  // One send with its 429/529 waits and at most one credential reload.
  async::Task<provider::ProviderResult<http::HttpResponse>> post(const provider::ModelConfig& config,
                                                                   const provider::Json& body,
                                                                   const VertexModel& model,
                                                                   std::string location) const;
  [[nodiscard]] std::expected<std::string, std::string> build_request_url(const provider::ModelConfig& config,
                                                                          const VertexModel& model,
                                                                          std::string_view location) const;

private:
  VertexSettings settings_;
  std::string host_;
  std::shared_ptr<gcpauth::GcpAuth> auth_;
  std::shared_ptr<http::HttpClient> client_;
};

}  // namespace tovan::gcpvertexai
