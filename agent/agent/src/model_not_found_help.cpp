#include "model_not_found_help.hpp"

#include <regex>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tovan::agent {

namespace {

bool mentions_model_refusal(const std::string& text) {
  static const std::regex pattern(R"(\b4\d{2}\b.*model|model.*\b4\d{2}\b)", std::regex::icase);
  return std::regex_search(text, pattern);
}

}  // namespace

provider::Task<provider::ProviderError> enhance_model_not_found_error(provider::ProviderError error,
                                                                      provider::ProviderPtr provider, bool toolshim) {
  if (error.kind != provider::ProviderErrorKind::RequestFailed || !mentions_model_refusal(error.details)) {
    co_return error;
  }
  auto models = co_await provider->fetch_model_capabilities(toolshim);
  // The listing is help only: its own failure leaves the original error as it was.
  if (!models || models->empty()) co_return error;
  co_return provider::ProviderError::request_failed(
      fmt::format("{}. Available models for this provider: {}", error.details, fmt::join(*models, ", ")));
}

}  // namespace tovan::agent
