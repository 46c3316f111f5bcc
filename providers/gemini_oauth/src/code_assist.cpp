/*
 * Finds the Google Cloud project that a signed-in user's Code Assist requests run under,
 * onboarding the user when there is none yet. setup_code_assist posts loadCodeAssist and returns
 * the project if the answer names one; otherwise it picks a tier, posts onboardUser and, unless
 * that answer already carries a project, polls the operation it names. The answers are decoded
 * into the small records below, whose absent members steer these choices. Errors travel as Result
 * values, so the first failing step ends the set-up.
 */
#include "tovan/gemini_oauth/code_assist.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "google_exchange.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/base/try.hpp"
#include "tovan/gemini_oauth/log_target.hpp"
#include "tovan/gemini_oauth/setup_data.hpp"
#include "tovan/json/codec.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::gemini_oauth {
namespace {

using provider::Json;
using async::Task;

// With the 2 s sleep before each read this gives the 60 seconds named in the timeout message (30 *
// 2 s); the time the reads themselves take comes on top.
constexpr int kMaxPolls = 30;

Json client_metadata() {
  return Json{{"ideType", "IDE_UNSPECIFIED"}, {"platform", "PLATFORM_UNSPECIFIED"}, {"pluginType", "GEMINI"}};
}

constexpr json::RecordForm kAnswerForm{.positional = false};

// The service's answers: every member may be absent or null; one of another type makes
// the whole answer unreadable.
struct TierInfo {
  std::optional<std::string> id;
  std::optional<bool> is_default;
  // The reads give plain optionals, so a member of the wrong type shows up in finish, which then
  // returns an error instead of the record.
  static json::Result<TierInfo> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct TierInfo", kAnswerForm);
    TierInfo out;
    out.id = r.optional<std::string>("id");
    out.is_default = r.optional<bool>("isDefault");
    return r.finish(std::move(out));
  }
};

struct LoadCodeAssistResponse {
  std::optional<std::string> project;
  // Decides what a missing project means: with an id in it the set-up fails, without one the user
  // is onboarded.
  std::optional<TierInfo> current_tier;
  std::optional<std::vector<TierInfo>> onboard_tiers;
  std::optional<std::vector<TierInfo>> allowed_tiers;
  static json::Result<LoadCodeAssistResponse> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct LoadCodeAssistResponse", kAnswerForm);
    LoadCodeAssistResponse out;
    out.project = r.optional<std::string>("cloudaicompanionProject");
    out.current_tier = r.optional<TierInfo>("currentTier");
    out.onboard_tiers = r.optional<std::vector<TierInfo>>("onboardTiers");
    out.allowed_tiers = r.optional<std::vector<TierInfo>>("allowedTiers");
    return r.finish(std::move(out));
  }
};

struct CloudaiProject {
  std::optional<std::string> id;
  static json::Result<CloudaiProject> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct CloudaiProject", kAnswerForm);
    CloudaiProject out;
    out.id = r.optional<std::string>("id");
    return r.finish(std::move(out));
  }
};

struct OnboardResponseBody {
  std::optional<CloudaiProject> project;
  static json::Result<OnboardResponseBody> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct OnboardResponseBody", kAnswerForm);
    OnboardResponseBody out;
    out.project = r.optional<CloudaiProject>("cloudaicompanionProject");
    return r.finish(std::move(out));
  }
};

// The state of an onboarding operation, decoded both from the onboardUser answer and from each
// poll. `name` is the path to poll.
struct OnboardUserResponse {
  std::optional<std::string> name;
  std::optional<bool> done;
  std::optional<OnboardResponseBody> response;
  static json::Result<OnboardUserResponse> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct OnboardUserResponse", kAnswerForm);
    OnboardUserResponse out;
    out.name = r.optional<std::string>("name");
    out.done = r.optional<bool>("done");
    out.response = r.optional<OnboardResponseBody>("response");
    return r.finish(std::move(out));
  }
  // An absent or null `done` counts as still running.
  [[nodiscard]] bool finished() const { return done.value_or(false); }
  // Empty if the response, its project or the id is missing. An id that is an empty string is
  // handed on as it stands.
  [[nodiscard]] std::optional<std::string> project_id() const {
    if (!response || !response->project) return std::nullopt;
    return response->project->id;
  }
};

// Decodes an answer that is already parsed. A member given twice is no longer visible at this
// stage, unlike in poll_onboarding, which decodes the text.
template <class T>
Result<T> read_answer(const Json& answer) {
  auto read = json::from_value<T>(answer);
  if (!read) return fail(read.error().text());
  return std::move(*read);
}

// The tier to onboard into: the first offered one, else the default (or first) allowed one.
std::string choose_tier(const LoadCodeAssistResponse& answer) {
  // Looks at the first offered tier alone. If that has no id the allowed tiers decide:
  // onboardTiers [{}] with allowedTiers [{"id":"x"}] gives "x".
  if (answer.onboard_tiers && !answer.onboard_tiers->empty() && answer.onboard_tiers->front().id) {
    return *answer.onboard_tiers->front().id;
  }
  if (answer.allowed_tiers && !answer.allowed_tiers->empty()) {
    const auto& tiers = *answer.allowed_tiers;
    auto chosen = std::find_if(tiers.begin(), tiers.end(), [](const TierInfo& t) { return t.is_default.value_or(false); });
    if (chosen == tiers.end()) chosen = tiers.begin();
    // A chosen tier without an id is not replaced by a later one: [{"isDefault":true},{"id":"c"}]
    // ends in "free-tier", not "c".
    if (chosen->id) return *chosen->id;
  }
  return "free-tier";
}

// Reads the onboarding operation every 2 seconds, 30 times at most, until it is done.
Task<Result<std::string>> poll_onboarding(const Endpoints& endpoints, std::string access_token, std::string name) {
  for (int polls = 0;; ++polls) {
    // Tested before the sleep, so the failure follows the 30th unfinished read directly instead of
    // 2 s later.
    if (polls == kMaxPolls) co_return fail("Onboarding timed out after 60 seconds");
    co_await async::sleep_for(std::chrono::seconds(2));
    http::HttpRequest request;
    request.url = fmt::format("{}/v1internal/{}", endpoints.code_assist, name);
    request.headers.set("Authorization", "Bearer " + access_token);
    auto exchange = google_exchange(std::move(request), fmt::format("Code Assist GET {} failed", name));
    // A failed read ends the polling; it is not tried again in the next round.
    TOVAN_CO_TRY(auto text, co_await std::move(exchange));
    // Read from the text itself, so a member given twice is refused as well.
    auto polled = json::from_text<OnboardUserResponse>(text);
    if (!polled) co_return fail("error decoding response body: " + polled.error().text());
    if (polled->finished()) {
      if (auto id = polled->project_id()) co_return *id;
      co_return fail("Onboarding completed but no project ID returned");
    }
  }
}

}  // namespace

// `endpoints` is held by reference across the awaits, so it must outlive the task; the other
// arguments are taken by value and live in the coroutine. The method name follows a colon, as in
// "/v1internal:loadCodeAssist".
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
  // Parsing runs with exceptions off: bad text yields a discarded value, which becomes an ordinary
  // error below.
  auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) co_return fail("error decoding response body: not JSON");
  co_return json;
}

Task<Result<std::string>> setup_code_assist(const Endpoints& endpoints, std::string access_token) {
  Json load_body{{"metadata", client_metadata()}};
  auto loading = code_assist_post(endpoints, access_token, "loadCodeAssist", std::move(load_body));
  TOVAN_CO_TRY(auto loaded_json, co_await std::move(loading));
  TOVAN_CO_TRY(auto loaded, read_answer<LoadCodeAssistResponse>(loaded_json));
  // An empty project string is treated like a missing one and leads on to the tier checks.
  if (loaded.project && !loaded.project->empty()) {
    provider::log_event(provider::LogLevel::Info, kLogTarget,
                        "Code Assist user already set up with project: " + *loaded.project);
    co_return *loaded.project;
  }
  // An account that has a tier but no project is reported to the user rather than onboarded. A
  // currentTier of {} has no id and passes this check.
  if (loaded.current_tier && loaded.current_tier->id) {
    co_return fail(
        "Your Google account is set up for Gemini but no project was returned. Please verify your Gemini and "
        "Google Cloud project configuration and try again.");
  }
  const std::string tier = choose_tier(loaded);
  provider::log_event(provider::LogLevel::Info, kLogTarget, "Onboarding user with tier: " + tier);
  Json onboard_body{{"tierId", tier}, {"metadata", client_metadata()}};
  auto onboarding = code_assist_post(endpoints, access_token, "onboardUser", std::move(onboard_body));
  TOVAN_CO_TRY(auto onboarded_json, co_await std::move(onboarding));
  TOVAN_CO_TRY(auto onboarded, read_answer<OnboardUserResponse>(onboarded_json));
  // Done without a project id is not yet a failure: if the answer has a name, the operation is
  // polled. A bare {"done":true} has none and fails just below.
  if (onboarded.finished()) {
    if (auto id = onboarded.project_id()) co_return *id;
  }
  if (!onboarded.name) co_return fail("Onboarding failed: no operation name or project ID returned");
  // Last use of the token, so it can be moved; the two posts above had to copy it.
  auto polling = poll_onboarding(endpoints, std::move(access_token), *onboarded.name);
  co_return co_await std::move(polling);
}

}  // namespace tovan::gemini_oauth
