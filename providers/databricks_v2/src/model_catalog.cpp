// The gateway's model list: two paged catalogs read together, chat models kept, merged.
#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <set>

#include "tovan/base/try.hpp"
#include "tovan/databricks_v2/databricks_v2_provider.hpp"
#include "tovan/databricks_v2/log_target.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::databricks_v2 {

using provider::ProviderError;
using provider::ProviderErrorKind;

namespace {

// Page size sent with each request and the cap on pages read from one catalog, so a single catalog
// yields at most 100 × 100 = 10,000 entries before filtering.
constexpr int kPageSize = 100;
constexpr int kPageLimit = 100;

// One try at one page; fetch_catalog hands it to with_retry, which may run it more than once.
// Status 499 is picked out before handle_response sees it, so that it comes back as a server error
// carrying the status and body text.
Task<ProviderResult<Json>> page_attempt(const http::ApiClient* client, std::string path, std::string_view label) {
  http::ApiRequest request = client->request(std::move(path));
  TOVAN_CO_TRY(auto response, co_await client->api_get(std::move(request)));
  if (response.status == 499) {
    // If the body cannot be read, the error is still reported, with empty text after the colon.
    auto text = co_await http::read_body_text(response);
    co_return std::unexpected(
        ProviderError::server_error(fmt::format("Databricks {} returned {}: {}", label, 499, text.value_or(""))));
  }
  TOVAN_CO_TRY(auto ok, co_await http::handle_response(std::move(response)));
  co_return co_await http::read_json_body(ok, http::kMaxResponseBodyBytes);
}

}  // namespace

Task<ProviderResult<std::vector<std::string>>> DatabricksV2Provider::fetch_catalog(CatalogSource source) {
  std::vector<std::string> names;
  std::set<std::string> seen_tokens;
  std::optional<std::string> token;
  const http::ApiClient* c = &client_;
  for (int pages = 0;;) {
    // The path is rebuilt for each page, so page_size and view accompany the token on later pages
    // too. Both appended values are percent-encoded: a token "a b/c" travels as a%20b%2Fc.
    std::string path = fmt::format("{}?page_size={}", source.path, kPageSize);
    if (source.view) path += "&view=" + http::percent_encode(*source.view);
    if (token) path += "&page_token=" + http::percent_encode(*token);
    ++pages;
    const std::string_view label = source.label;
    // The path is captured by value and copied again into each call, because page_attempt moves
    // its argument away and a retry needs it intact.
    auto one_page = [c, path, label] { return page_attempt(c, path, label); };
    const provider::RetryConfig retry = retry_config();
    auto page = co_await provider::with_retry(this, retry, one_page);
    if (!page) {
      co_return std::unexpected(
          ProviderError::request_failed(fmt::format("Failed to fetch Databricks {}: {}", source.label, page.error().display())));
    }
    const Json& body = *page;
    const std::string key(source.list_key);
    // The key must be known to exist before body[key] is read, since indexing a const JSON object
    // with a missing key is undefined.
    if (!body.is_object() || !body.contains(key) || !body[key].is_array()) {
      co_return std::unexpected(
          ProviderError::request_failed(fmt::format("Unexpected response format from Databricks {} API", source.label)));
    }
    for (const auto& e : body[key]) {
      if (auto n = catalog_model_name(e, source)) names.push_back(std::move(*n));
    }
    auto next = body.find("next_page_token");
    // The one successful exit: a missing, non-string or empty token marks the last page.
    if (next == body.end() || !next->is_string() || next->get_ref<const std::string&>().empty()) co_return names;
    // Remembering the tokens already seen catches longer cycles as well, such as A, B, A, not just
    // the same token twice running.
    if (!seen_tokens.insert(next->get<std::string>()).second) {
      co_return std::unexpected(
          ProviderError::request_failed(fmt::format("Databricks {} returned a repeated page token", source.label)));
    }
    token = next->get<std::string>();
    // Checked after the end-of-list test, so a catalog of exactly 100 pages succeeds; it fails
    // when page 100 still names a successor.
    if (pages >= kPageLimit) {
      co_return std::unexpected(ProviderError::request_failed(
          fmt::format("Databricks {} pagination exceeded {} pages", source.label, kPageLimit)));
    }
  }
}

Task<ProviderResult<std::vector<std::string>>> DatabricksV2Provider::fetch_supported_models() {
  using namespace boost::asio::experimental::awaitable_operators;
  auto gateway = fetch_catalog(kGatewayEndpoints);
  auto model_services = fetch_catalog(kModelServices);
  // Neither fetch starts before this await, which then runs them concurrently. A failed fetch
  // returns an error value rather than throwing, so it does not cancel the other one.
  auto both = co_await (std::move(gateway) && std::move(model_services));
  auto& endpoints = std::get<0>(both);
  auto& services = std::get<1>(both);
  const std::pair<const CatalogSource*, ProviderResult<std::vector<std::string>>*> results[] = {
      {&kGatewayEndpoints, &endpoints}, {&kModelServices, &services}};
  // One working catalog is enough for a result; the call fails when both do, with the two texts
  // joined by "; " in gateway, services order.
  if (!endpoints && !services) {
    std::vector<std::string> texts;
    for (const auto& [_, r] : results) {
      texts.push_back(r->error().kind == ProviderErrorKind::RequestFailed ? r->error().details : r->error().display());
    }
    co_return std::unexpected(ProviderError::request_failed(fmt::format("{}", fmt::join(texts, "; "))));
  }
  std::vector<std::string> all;
  for (const auto& [source, r] : results) {
    if (!*r) {
      provider::log_event(provider::LogLevel::Warn, kLogTarget,
                          fmt::format("Failed to fetch Databricks model catalog catalog={} error={}", source->label,
                                      r->error().display()));
      continue;
    }
    all.insert(all.end(), (*r)->begin(), (*r)->end());
  }
  // unique removes only adjacent duplicates, so the sort has to come first. The order is bytewise,
  // which puts "A" before "a" and keeps both.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  co_return all;
}

}  // namespace tovan::databricks_v2
