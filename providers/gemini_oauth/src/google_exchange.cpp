/*
 * Sends a request through the shared client and reduces the outcome to the body text or a single
 * error message.
 */
#include "google_exchange.hpp"

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/gemini_oauth/setup_data.hpp"
#include "tovan/http/http_status.hpp"

namespace tovan::gemini_oauth {

async::Task<Result<std::string>> google_exchange(http::HttpRequest request, std::string failure) {
  request.timeout = std::chrono::seconds(600);
  auto sending = shared_client()->send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return fail(response.error().display());
  auto text = co_await http::read_body_limited(*response, http::kMaxResponseBodyBytes);
  // Tested before the read result, so a bad status is reported even when its body could not be
  // read; the body part is then empty.
  if (response->status < 200 || response->status > 299) {
    co_return fail(fmt::format("{} ({}): {}", failure, http::status_text(response->status), text ? *text : std::string()));
  }
  if (!text) co_return fail(text.error().display());
  co_return std::move(*text);
}

}  // namespace tovan::gemini_oauth
