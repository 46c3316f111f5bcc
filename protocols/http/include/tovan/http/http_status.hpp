#pragma once
// What a provider's HTTP answer means before the provider parses it: success passes,
// every other status becomes one ProviderError. Also reads bodies under the response
// deadline and a byte limit, and works out the retry delay of a 429 answer.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/http/http_client.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/provider_error.hpp"

namespace tovan::http {

using provider::Json;
using provider::ProviderError;

inline constexpr std::size_t kMaxResponseBodyBytes = 16 * 1024 * 1024;

// "503 Service Unavailable"; "599 <unknown status code>" without a standard phrase.
std::string status_text(int status);

// The URL without user name, password and query; a text that is no URL comes back as is.
std::string sanitize_url(std::string_view text);

// The transport error as the provider error the user sees.
ProviderError from_http_error(const HttpError& error);

std::string payload_text(const std::optional<Json>& payload);
bool is_context_length_error(const std::optional<Json>& payload, std::string_view text);
// At most one hour; nothing for NaN, infinite or negative values.
std::optional<std::chrono::nanoseconds> retry_delay_from_seconds(double seconds);
std::optional<std::chrono::nanoseconds> retry_after(const HeaderMap& headers, const std::optional<Json>& payload,
                                                    std::chrono::system_clock::time_point now =
                                                        std::chrono::system_clock::now());

// The error of a non-success status, logged at warning level.
ProviderError provider_error_from_status(int status, const std::optional<Json>& payload, std::string_view url);

// The response for 200–299; otherwise its error (the body read within the limit).
Task<std::expected<HttpResponse, ProviderError>> handle_response(HttpResponse response,
                                                                 std::size_t limit = kMaxResponseBodyBytes);
Task<std::expected<std::string, ProviderError>> read_body_limited(HttpResponse& response, std::size_t limit);
Task<std::expected<std::string, ProviderError>> read_body_with_deadline(HttpResponse& response, std::size_t limit);
Task<std::expected<Json, ProviderError>> read_json_body(HttpResponse& response, std::size_t limit);
Task<std::expected<Json, ProviderError>> handle_json_response(HttpResponse response);
// The body as text, invalid UTF-8 replaced by U+FFFD; nothing when reading fails.
Task<std::optional<std::string>> read_body_text(HttpResponse& response);

}  // namespace tovan::http
