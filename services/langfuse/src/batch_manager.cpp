/*
 * Queues Langfuse events and posts them as one JSON batch. `add_event` wraps a body in an envelope
 * and appends it; `upload_batch` copies the queue into a request for the address built by
 * `ingestion_url`, and passes a 2xx reply to `decode_ingestion_reply`. The sent envelopes are
 * removed once the reply lists at least one success, so a failed upload leaves them for the next
 * call. These functions take no lock, so a manager must be used from one thread at a time.
 */
#include "tovan/langfuse/batch_manager.hpp"

#include <chrono>
#include <limits>

#include <fmt/core.h>

#include "tovan/async/task.hpp"
#include "tovan/base/base64.hpp"
#include "tovan/base/json.hpp"
#include "tovan/base/time.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/langfuse/log_target.hpp"
#include "tovan/log/log.hpp"
#include "tovan/provider/uuid.hpp"

namespace tovan::langfuse {

namespace {

constexpr std::size_t kMaxReplyBytes = 16u << 20;

// Accepts integers that fit a signed 32-bit value: 201 passes, while 3000000000, the string "201"
// and the float 201.0 do not.
bool is_status(const Json& v) {
  // Unsigned comes first because the library also counts unsigned values as integers; read as
  // signed 64-bit, a huge one would wrap, 18446744073709551615 becoming -1 and passing the range
  // check.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
  }
  return false;
}

}  // namespace

// Members given twice are caught by the parser's callback.
Result<IngestionReply> decode_ingestion_reply(const std::string& body) {
  bool duplicate = false;
  // One key list per open object, innermost last, so names are compared within their own object:
  // two success items may both have an `id`, one item may not have two.
  std::vector<std::vector<std::string>> seen_keys;
  auto parsed = Json::parse(
      body,
      [&](int, Json::parse_event_t event, Json& value) {
        if (event == Json::parse_event_t::object_start) seen_keys.emplace_back();
        else if (event == Json::parse_event_t::object_end) seen_keys.pop_back();
        else if (event == Json::parse_event_t::key && !seen_keys.empty()) {
          auto key = value.get<std::string>();
          for (const auto& k : seen_keys.back()) duplicate |= k == key;
          seen_keys.back().push_back(std::move(key));
        }
        // Returning true keeps the value; the callback watches the parse and filters nothing out.
        return true;
      },
      false);
  // With exceptions turned off, a syntax error shows up as a discarded value, which has to be
  // ruled out before any member is looked at.
  if (parsed.is_discarded()) return std::unexpected(Error("Failed to decode ingestion reply: invalid JSON"));
  if (duplicate) return std::unexpected(Error("Failed to decode ingestion reply: duplicate member"));
  auto bad = [](std::string what) { return std::unexpected(Error("Failed to decode ingestion reply: " + what)); };
  if (!parsed.is_object()) return bad("not an object");
  if (!parsed.contains("successes") || !parsed["successes"].is_array()) return bad("missing field `successes`");
  if (!parsed.contains("errors") || !parsed["errors"].is_array()) return bad("missing field `errors`");
  IngestionReply reply;
  // One malformed item rejects the whole reply, and `upload_batch` then returns before it removes
  // anything from the batch.
  for (const auto& s : parsed["successes"]) {
    if (!s.is_object() || !s.contains("id") || !s["id"].is_string() || !s.contains("status") || !is_status(s["status"])) {
      return bad("invalid success item");
    }
    ++reply.successes;
  }
  for (const auto& e : parsed["errors"]) {
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string() || !e.contains("status") || !is_status(e["status"])) {
      return bad("invalid error item");
    }
    // The two default texts stand when `message` or `error` is absent or null.
    IngestionReply::Failure f{e["id"].get<std::string>(), e["status"].get<std::int64_t>(), "No message", "None"};
    if (auto m = e.find("message"); m != e.end() && !m->is_null()) {
      if (!m->is_string()) return bad("invalid error message");
      f.message = m->get<std::string>();
    }
    // The error may be any JSON value and is logged as its dump, so the string x becomes Some("x")
    // with its quotes.
    if (auto x = e.find("error"); x != e.end() && !x->is_null()) f.error = "Some(" + x->dump() + ")";
    reply.errors.push_back(std::move(f));
  }
  return reply;
}

Result<std::string> ingestion_url(std::string_view base_url) {
  const auto scheme_end = base_url.find("://");
  const bool scheme_ok = scheme_end != std::string_view::npos && scheme_end > 0 &&
                         std::isalpha(static_cast<unsigned char>(base_url[0]));
  if (!scheme_ok) return std::unexpected(Error("Invalid base URL: relative URL without a base"));
  auto rest = base_url.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, path_start);
  if (authority.empty()) return std::unexpected(Error("Invalid base URL: empty host"));
  std::string_view path = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  // The query and fragment go before the last slash is searched for, since a slash inside them
  // would otherwise be taken for part of the path.
  path = path.substr(0, path.find_first_of("?#"));
  std::string directory = "/";
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) directory = std::string(path.substr(0, slash + 1));
  return std::string(base_url.substr(0, scheme_end + 3)) + std::string(authority) + directory + "api/public/ingestion";
}

Result<std::shared_ptr<LangfuseBatchManager>> LangfuseBatchManager::create(std::string public_key,
                                                                           std::string secret_key,
                                                                           std::string base_url) {
  auto client = http::HttpClient::create(http::ClientOptions{});
  if (!client) return std::unexpected(Error("Failed to create HTTP client"));
  return std::make_shared<LangfuseBatchManager>(std::move(*client), std::move(public_key), std::move(secret_key),
                                                std::move(base_url));
}

LangfuseBatchManager::LangfuseBatchManager(http::HttpClientPtr client, std::string public_key,
                                           std::string secret_key, std::string base_url)
    : client_(std::move(client)),
      public_key_(std::move(public_key)),
      secret_key_(std::move(secret_key)),
      base_url_(std::move(base_url)) {}

void LangfuseBatchManager::add_event(std::string type, Json body) {
  while (batch_.size() >= kMaxBatchEnvelopes) batch_.pop_front();
  Json envelope = Json::object();
  // Id and time are fixed when the event is queued, not when it is sent, so a repeated upload
  // carries the same values.
  envelope["id"] = provider::random_uuid_v4();
  envelope["timestamp"] = format_rfc3339(std::chrono::system_clock::now());
  envelope["type"] = std::move(type);
  envelope["body"] = std::move(body);
  batch_.push_back(std::move(envelope));
}

async::Task<Result<>> LangfuseBatchManager::upload_batch() {
  if (batch_.empty()) co_return Result<>{};
  // Counted before the first suspension: events added while the request is in flight are not part
  // of it.
  const std::size_t sent = batch_.size();
  Json request_body = Json::object();
  Json envelopes = Json::array();
  // Copied rather than moved, because the batch must survive a failed upload.
  for (const auto& e : batch_) envelopes.push_back(e);
  request_body["batch"] = std::move(envelopes);
  TOVAN_CO_TRY(auto url, ingestion_url(base_url_));

  http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.set("Authorization", "Basic " + base64_encode(public_key_ + ":" + secret_key_));
  request.headers.set("Content-Type", "application/json");
  request.body = request_body.dump();
  request.timeout = std::chrono::seconds(10);
  // The path and any user-info of the endpoint stay out of the error texts.
  auto response = co_await client_->send(std::move(request));
  if (!response) co_return std::unexpected(Error(response.error().display_without_url()));
  auto body = co_await http::read_all(*response, kMaxReplyBytes);
  const int status = response->status;
  if (status < 200 || status > 299) {
    // The status is reported even if reading the body failed; the text after it is then empty.
    const std::string text = body ? *body : std::string();
    const bool api = status == 400 || status == 401 || status == 403 || status == 404 || status == 405;
    co_return std::unexpected(Error(fmt::format("{}{}: {}", api ? "Langfuse API error: " : "Unexpected status code: ",
                                                http::status_text(status), text)));
  }
  if (!body) co_return std::unexpected(Error(body.error().display_without_url()));
  TOVAN_CO_TRY(auto reply, decode_ingestion_reply(*body));
  // Logged before the outcome is decided, so refused items leave a trace in the log whether or not
  // others were accepted.
  for (const auto& e : reply.errors) {
    TOVAN_LOG_ERROR(kLogTarget, "Partial failure in batch ingestion", {"id", e.id}, {"status", e.status},
                    {"message", e.message}, {"error", e.error});
  }
  if (reply.successes > 0) {
    // One success is enough to remove the refused items too: with two accepted and one refused,
    // all three go and the refused one is not sent again. The minimum keeps the end iterator
    // inside the queue.
    batch_.erase(batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(std::min(sent, batch_.size())));
    co_return Result<>{};
  }
  if (!reply.errors.empty()) co_return std::unexpected(Error("Langfuse ingestion failed for all items"));
  // A reply with both lists empty counts as success, yet the batch stays and goes out again.
  co_return Result<>{};
}

}  // namespace tovan::langfuse
