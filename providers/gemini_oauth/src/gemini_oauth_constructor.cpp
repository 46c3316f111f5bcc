/*
 * Builds the Gemini OAuth provider from the settings: a token file path that cannot be determined
 * ends the build, then the endpoint overrides are applied, and an auth manager holding both is
 * handed to the provider.
 */
#include "tovan/gemini_oauth/gemini_oauth_constructor.hpp"

#include "tovan/base/try.hpp"
#include "tovan/gemini_oauth/gemini_oauth_provider.hpp"
#include "tovan/provider_registry/provider_settings.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/sign_in_state.hpp"

namespace tovan::gemini_oauth {

Result<provider_registry::ProviderPtr> build_gemini_oauth(std::optional<provider_registry::ProviderTlsSettings>) {
  TOVAN_TRY(auto path, provider_registry::gemini_oauth::token_file_path());
  // An address is replaced only when its setting yields a value; otherwise it keeps what Endpoints
  // starts with.
  Endpoints endpoints;
  // Google's addresses are settings so that a test, or a relay, can stand in for them.
  if (auto v = provider_registry::non_empty_text("GEMINI_OAUTH_AUTH_URL", false)) endpoints.authorization_url = *v;
  if (auto v = provider_registry::non_empty_text("GOOGLE_OAUTH_TOKEN_URL", false)) endpoints.token_url = *v;
  if (auto v = provider_registry::non_empty_text("GEMINI_CODE_ASSIST_ENDPOINT", false)) endpoints.code_assist = *v;
  auto auth = std::make_shared<GeminiAuthManager>(std::move(path), std::move(endpoints));
  provider_registry::ProviderPtr p = std::make_shared<GeminiOAuthProvider>(
      std::move(auth), provider_registry::session_id_header());
  return p;
}

}  // namespace tovan::gemini_oauth
