#include "tovan/gemini_oauth/code_assist.hpp"

#include <fmt/format.h>

#include "google_exchange.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/base/try.hpp"
#include "tovan/gemini_oauth/log_target.hpp"
#include "tovan/gemini_oauth/setup_data.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::gemini_oauth {
namespace {

using provider::Json;
using async::Task;

constexpr int kMaxPolls = 30;

Json client_metadata() {
  return Json{{"ideType", "IDE_UNSPECIFIED"}, {"platform", "PLATFORM_UNSPECIFIED"}, {"pluginType", "GEMINI"}};
}

// A member that must be text when present; anything else makes the answer unreadable.
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(fmt::format("invalid type for `{}`, expected a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<std::string>> tier_id(const Json& tier) {
  if (!tier.is_object()) return fail("invalid type for a tier, expected an object");
  return optional_text(tier, "id");
}

// The tier to onboard into: the first offered one, else the default (or first) allowed one.
Result<std::string> choose_tier(const Json& answer) {
  if (auto offered = answer.find("onboardTiers"); offered != answer.end() && offered->is_array() && !offered->empty()) {
    TOVAN_TRY(auto id, tier_id(offered->front()));
    if (id) return *id;
  }
  if (auto allowed = answer.find("allowedTiers"); allowed != answer.end() && allowed->is_array() && !allowed->empty()) {
    const Json* chosen = &allowed->front();
    for (const auto& t : *allowed) {
      if (t.is_object() && t.contains("isDefault") && t["isDefault"].is_boolean() && t["isDefault"].get<bool>()) {
        chosen = &t;
        break;
      }
    }
    TOVAN_TRY(auto id, tier_id(*chosen));
    if (id) return *id;
  }
  return std::string("free-tier");
}

std::optional<std::string> finished_project(const Json& answer) {
  auto response = answer.find("response");
  if (response == answer.end() || !response->is_object()) return std::nullopt;
  auto project = response->find("cloudaicompanionProject");
  if (project == response->end() || !project->is_object()) return std::nullopt;
  auto id = project->find("id");
  if (id == project->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

bool is_done(const Json& answer) {
  auto done = answer.find("done");
  return done != answer.end() && done->is_boolean() && done->get<bool>();
}

}  // namespace

Task<Result<Json>> code_assist_post(const Endpoints& endpoints, std::string access_token, std::string method,
                                    Json body) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v1internal:{}", endpoints.code_assist, method);
  request.headers.set("Authorization", "Bearer " + access_token);
  request.headers.set("Content-Type", "application/json");
  request.body = body.dump();
  auto exchange = google_exchange(std::move(request), fmt::format("Code Assist {} failed", method));
  TOVAN_CO_TRY(auto text, co_await std::move(exchange));
  auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) co_return fail("error decoding response body: not JSON");
  co_return json;
}

Task<Result<std::string>> setup_code_assist(const Endpoints& endpoints, std::string access_token) {
  Json load_body{{"metadata", client_metadata()}};
  auto loading = code_assist_post(endpoints, access_token, "loadCodeAssist", std::move(load_body));
  TOVAN_CO_TRY(auto loaded, co_await std::move(loading));
  if (!loaded.is_object()) co_return fail("error decoding response body: expected an object");
  TOVAN_CO_TRY(auto project, optional_text(loaded, "cloudaicompanionProject"));
  if (project && !project->empty()) {
    provider::log_event(provider::LogLevel::Info, kLogTarget, "Code Assist user already set up with project: " + *project);
    co_return *project;
  }
  if (auto current = loaded.find("currentTier"); current != loaded.end() && current->is_object()) {
    TOVAN_CO_TRY(auto id, tier_id(*current));
    if (id) {
      co_return fail(
          "Your Google account is set up for Gemini but no project was returned. Please verify your Gemini and "
          "Google Cloud project configuration and try again.");
    }
  }
  TOVAN_CO_TRY(auto tier, choose_tier(loaded));
  provider::log_event(provider::LogLevel::Info, kLogTarget, "Onboarding user with tier: " + tier);
  Json onboard_body{{"tierId", tier}, {"metadata", client_metadata()}};
  auto onboarding = code_assist_post(endpoints, access_token, "onboardUser", std::move(onboard_body));
  TOVAN_CO_TRY(auto onboarded, co_await std::move(onboarding));
  if (!onboarded.is_object()) co_return fail("error decoding response body: expected an object");
  if (is_done(onboarded)) {
    if (auto id = finished_project(onboarded)) co_return *id;
  }
  TOVAN_CO_TRY(auto name, optional_text(onboarded, "name"));
  if (!name) co_return fail("Onboarding failed: no operation name or project ID returned");

  for (int polls = 0;; ++polls) {
    if (polls == kMaxPolls) co_return fail("Onboarding timed out after 60 seconds");
    co_await async::sleep_for(std::chrono::seconds(2));
    http::HttpRequest request;
    request.url = fmt::format("{}/v1internal/{}", endpoints.code_assist, *name);
    request.headers.set("Authorization", "Bearer " + access_token);
    auto exchange = google_exchange(std::move(request), fmt::format("Code Assist GET {} failed", *name));
    TOVAN_CO_TRY(auto text, co_await std::move(exchange));
    auto json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) co_return fail("error decoding response body: expected an object");
    if (is_done(json)) {
      if (auto id = finished_project(json)) co_return *id;
      co_return fail("Onboarding completed but no project ID returned");
    }
  }
}

}  // namespace tovan::gemini_oauth
