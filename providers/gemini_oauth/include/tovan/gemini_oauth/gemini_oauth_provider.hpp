#pragma once
// Gemini with the user's Google account: each turn's Google request wrapped in Code
// Assist's envelope {model, project, request} and streamed from ":streamGenerateContent",
// the answer's chunks unwrapped for the Google stream reader.

#include <memory>
#include <optional>
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/gemini_oauth/gemini_sign_in.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::gemini_oauth {

inline constexpr std::string_view kDefaultModel = "gemini-3-flash-preview";

// A "data: " line whose JSON holds an object under "response" becomes that object.
std::string unwrap_code_assist_line(std::string line);
// The seconds a 429 body asks for ("retry after 30s").
std::optional<std::uint64_t> retry_after_seconds(std::string_view body);

class GeminiOAuthProvider : public provider::Provider {
public:
  GeminiOAuthProvider(std::shared_ptr<GeminiAuthManager> auth, std::shared_ptr<const http::RequestDecorator> session_header)
      : auth_(std::move(auth)), session_header_(std::move(session_header)) {}

  [[nodiscard]] std::string_view get_name() const override { return "gemini_oauth"; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  async::Task<provider::ProviderResult<>> configure_oauth() override;

  async::Task<provider::ProviderResult<http::HttpResponse>> post_stream_request(const provider::ModelConfig& config,
                                                                                  const provider::Json& body) const;

private:
  std::shared_ptr<GeminiAuthManager> auth_;
  std::shared_ptr<const http::RequestDecorator> session_header_;
};

}  // namespace tovan::gemini_oauth
