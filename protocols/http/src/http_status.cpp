/*
 * Turns HTTP failures and responses into ProviderError values or usable bodies. Transport failures
 * go through from_http_error, while received responses go through handle_response, which hands a
 * 2xx response back unread and otherwise reads the body, picks an error by status code and
 * payload, and adds a retry delay for rate limits. Body readers share one size-limited loop and
 * take the response by reference, so it must stay alive until the task finishes. The retry helpers
 * accept a number from the payload, or plain seconds or one of three date formats from the header.
 */
#include "tovan/http/http_status.hpp"

#include <boost/url.hpp>
#include <fmt/format.h>

#include <cmath>
#include <ctime>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/provider_error_texts.hpp"
#include "tovan/http/log_target.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::http {

using provider::LogLevel;

namespace {

constexpr std::string_view kCheckNetwork = " — check your network connection and try again.";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because passing a negative char to std::tolower is undefined
  // behaviour.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

template <class... Needles>
bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (contains(hay, n)) return true;
  }
  return false;
}

// Accepts null and non-object values and answers null for them, so lookups can be nested without a
// check at each level. The result points into the given Json and is valid only while that value
// lives unchanged.
const Json* member(const Json* v, const char* key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

}  // namespace

std::string sanitize_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::string(text);
  // The parse result is a view that refers to the input text, so an owning url is built from it
  // before parts can be removed.
  boost::urls::url u(*parsed);
  if (!u.encoded_user().empty() || u.has_password()) u.remove_userinfo();
  u.remove_query();
  return std::string(u.buffer());
}

ProviderError from_http_error(const HttpError& e) {
  using conversation::RequestErrorClass;
  // Timeout, Connect and Request become network errors and return here; other kinds leave this
  // switch and end as request_failed below.
  switch (e.kind) {
    case HttpErrorKind::Timeout: return ProviderError::network_error(conversation::request_timed_out_text());
    case HttpErrorKind::Connect: {
      std::optional<std::string> host;
      std::optional<std::uint16_t> port;
      if (e.url) {
        // host and port stay empty if the URL does not parse or has no host. A URL without an
        // explicit port gives a host alone, since no default port is filled in.
        if (auto u = boost::urls::parse_uri(*e.url); u && !u->host().empty()) {
          host = std::string(u->host());
          if (u->has_port()) port = u->port_number();
        }
      }
      return ProviderError::network_error(conversation::could_not_connect_text(host, port));
    }
    case HttpErrorKind::Request: return ProviderError::network_error(conversation::send_failed_text());
    default: break;
  }
  RequestErrorClass cls = RequestErrorClass::Other;
  switch (e.kind) {
    case HttpErrorKind::Builder: cls = RequestErrorClass::Builder; break;
    case HttpErrorKind::Redirect: cls = RequestErrorClass::Redirect; break;
    case HttpErrorKind::Status: cls = RequestErrorClass::Status; break;
    case HttpErrorKind::Body: cls = RequestErrorClass::Body; break;
    case HttpErrorKind::Decode: cls = RequestErrorClass::Decode; break;
    default: break;
  }
  std::optional<std::uint16_t> status;
  if (e.status) status = static_cast<std::uint16_t>(*e.status);
  std::optional<std::string_view> url;
  if (e.url) url = *e.url;
  return ProviderError::request_failed(conversation::request_failed_text(cls, status, url));
}

// Looks for the most specific text first: error.message, then a top-level message, then the whole
// payload in compact form. If error.message exists but is not a string, the whole payload is used
// at once and the top-level message is not consulted. No payload gives an empty string.
std::string payload_text(const std::optional<Json>& payload) {
  if (!payload) return "";
  const Json* err = member(&*payload, "error");
  if (err != nullptr && err->is_object()) {
    if (const Json* msg = member(err, "message")) {
      if (msg->is_string()) return msg->get<std::string>();
      return provider::compact(*payload);
    }
  }
  if (const Json* msg = member(&*payload, "message")) {
    if (msg->is_string()) return msg->get<std::string>();
  }
  return provider::compact(*payload);
}

// Checks structured fields first, then wording, going from phrases that are conclusive alone to
// weaker ones that count only in combination. The text is matched in lower case, so new phrases
// must be added in lower case too.
bool is_context_length_error(const std::optional<Json>& payload, std::string_view text) {
  const Json* err = payload ? member(&*payload, "error") : nullptr;
  if (err != nullptr && err->is_object()) {
    if (const Json* code = member(err, "code"); code != nullptr && code->is_string()) {
      if (ascii_lower(code->get<std::string>()) == "context_length_exceeded") return true;
    }
    const Json* np = member(err, "n_prompt_tokens");
    const Json* nc = member(err, "n_ctx");
    if (np != nullptr && nc != nullptr && np->is_number() && nc->is_number()) {
      const double p = np->get<double>();
      const double c = nc->get<double>();
      // A context size of zero or less proves nothing and is ignored. With n_prompt_tokens 9000
      // and n_ctx 8192 this returns true; equal values do not count as exceeding and fall through
      // to the text checks.
      if (c > 0 && p > c) return true;
    }
  }
  const std::string lower = ascii_lower(text);
  if (contains_any(lower, {"context length", "context_length_exceeded", "context window", "context_window_exceeded",
                           "context limit", "maximum context", "max context", "maximum prompt length",
                           "max prompt length"})) {
    return true;
  }
  if (contains(lower, "reduce the length") && contains_any(lower, {"message", "messages", "input", "prompt"})) {
    return true;
  }
  if (contains_any(lower, {"input is too long", "input too long", "prompt is too long", "prompt too long"})) {
    return true;
  }
  // Everything below needs a word of excess first, so a message that merely mentions a token limit
  // or a payload size is not taken for an overflow.
  const bool exceed = contains_any(lower, {"exceed", "too long", "too large", "over the limit"});
  if (!exceed) return false;
  const bool subject = contains_any(lower, {"input token", "input length", "prompt token", "prompt length",
                                            "message token", "messages token", "request token", "total token"});
  const bool limit = contains_any(lower, {"model limit", "model's limit", "maximum allowed", "max allowed",
                                          "maximum number of tokens", "token limit", "tokens limit"});
  const bool size = contains_any(lower, {"request size", "requestsize", "request body size", "request payload size",
                                         "payload size", "body size"});
  const bool too_large = contains_any(lower, {"request body is too large", "request body too large",
                                              "request payload is too large", "request payload too large",
                                              "payload is too large", "payload too large"});
  const bool content_length = contains_any(lower, {"content length", "content-length"});
  // These two are matched as whole words, unlike the substring checks above, so "requested" does
  // not count as "request". The loop splits the text into runs of letters and digits; at the end
  // of the text the run may be empty and matches nothing.
  bool word_request = false, word_byte = false;
  std::size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && !std::isalnum(static_cast<unsigned char>(lower[i]))) ++i;
    std::size_t j = i;
    while (j < lower.size() && std::isalnum(static_cast<unsigned char>(lower[j]))) ++j;
    const std::string_view w(lower.data() + i, j - i);
    if (w == "request") word_request = true;
    if (w == "byte" || w == "bytes") word_byte = true;
    i = j;
  }
  // Size phrases are enough once excess is known, but a limit needs a token subject. "Input tokens
  // exceed the token limit" sets exceed, subject and limit, so it matches; "token limit exceeded"
  // has no subject and does not.
  return size || too_large || (content_length && (word_request || word_byte)) || (limit && subject);
}

// Common exit for each delay source, so the same bounds apply to them all. NaN, infinity and
// negative values give no delay, and the rest is capped at one hour, which also keeps the
// nanosecond count well inside 64 bits. For example, 1.5 gives 1,500,000,000 ns and 7200 gives
// 3600 seconds.
std::optional<std::chrono::nanoseconds> retry_delay_from_seconds(double x) {
  if (std::isnan(x) || std::isinf(x) || x < 0) return std::nullopt;
  const double capped = std::min(x, 3600.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(capped * 1e9)));
}

namespace {

// Returns 0 to 11, the numbering tm_mon uses, or -1 for an unknown name, which make_time then
// rejects. Callers rely on that and do not test the result themselves.
int month_index(std::string_view m) {
  static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string l = ascii_lower(m);
  for (int i = 0; i < 12; ++i) {
    if (l == months[i]) return i;
  }
  return -1;
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool to_int(std::string_view s, int& out) {
  // Nine digits at most give 999,999,999, which fits a 32-bit int, so the loop cannot overflow.
  // Signs and spaces are refused, and out is written only on success.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool parse_hms(std::string_view s, int& h, int& m, int& sec, bool seconds_required) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final part is pushed as well. Empty parts,
  // as in "08::37", are pushed too and then fail in to_int.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ':') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() < 2 || parts.size() > 3 || (seconds_required && parts.size() != 3)) return false;
  sec = 0;
  if (!to_int(parts[0], h) || !to_int(parts[1], m) || (parts.size() == 3 && !to_int(parts[2], sec))) return false;
  // A second of 60 is let through for leap seconds. to_int yields no negative numbers, so upper
  // bounds are enough.
  return h < 24 && m < 60 && sec <= 60;
}

std::optional<std::int64_t> make_time(int year, int mon, int day, int h, int m, int s, int offset_seconds) {
  if (day < 1 || day > 31 || mon < 0) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // timegm reads the fields as UTC whatever the local time zone is. The offset is how far the zone
  // is ahead of UTC, so it is subtracted: 10:00 at +0200 becomes 08:00 UTC.
  return static_cast<std::int64_t>(timegm(&tm)) - offset_seconds;
}

// RFC 2822: [Day,] DD Mon YYYY HH:MM[:SS] zone
std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
  // The weekday is optional and is dropped without being compared with the date.
  if (auto comma = text.find(','); comma != std::string_view::npos) text = text.substr(comma + 1);
  auto f = split_ws(text);
  if (f.size() != 5) return std::nullopt;
  int day, year, h, m, s;
  if (!to_int(f[0], day) || !to_int(f[2], year)) return std::nullopt;
  // Applies to two-character years alone: 49 becomes 2049 and 94 becomes 1994, while a four-digit
  // year stays as written.
  if (f[2].size() == 2) year += year < 50 ? 2000 : 1900;
  const int mon = month_index(f[1]);
  if (!parse_hms(f[3], h, m, s, false)) return std::nullopt;
  int offset = 0;
  const std::string zone = ascii_lower(f[4]);
  if (zone == "gmt" || zone == "ut" || zone == "utc" || zone == "z") {
    offset = 0;
  } else if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 5) {
    int hh, mm;
    if (!to_int(std::string_view(zone).substr(1, 2), hh) || !to_int(std::string_view(zone).substr(3, 2), mm)) {
      return std::nullopt;
    }
    if (hh >= 24 || mm >= 60) return std::nullopt;
    // For "-0530", hh is 5 and mm is 30, giving -19800 seconds; make_time subtracts that and so
    // moves the time forward to UTC.
    offset = (hh * 3600 + mm * 60) * (zone[0] == '-' ? -1 : 1);
  } else if (zone == "est") { offset = -5 * 3600; }
  else if (zone == "edt") { offset = -4 * 3600; }
  else if (zone == "cst") { offset = -6 * 3600; }
  else if (zone == "cdt") { offset = -5 * 3600; }
  else if (zone == "mst") { offset = -7 * 3600; }
  else if (zone == "mdt") { offset = -6 * 3600; }
  else if (zone == "pst") { offset = -8 * 3600; }
  else if (zone == "pdt") { offset = -7 * 3600; }
  else { return std::nullopt; }
  return make_time(year, mon, day, h, m, s, offset);
}

// RFC 850: Sunday, 06-Nov-94 08:49:37 (GMT already removed)
std::optional<std::int64_t> parse_rfc850(std::string_view text) {
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto f = split_ws(text.substr(comma + 1));
  if (f.size() != 2) return std::nullopt;
  auto d = f[0];
  // The date must have the fixed shape DD-Mon-YY, which makes the substr positions below valid.
  if (d.size() != 9 || d[2] != '-' || d[6] != '-') return std::nullopt;
  int day, year, h, m, s;
  if (!to_int(d.substr(0, 2), day) || !to_int(d.substr(7, 2), year)) return std::nullopt;
  // Two-digit years turn at 70 here: 69 becomes 2069 and 94 becomes 1994.
  year += year < 70 ? 2000 : 1900;
  if (!parse_hms(f[1], h, m, s, true)) return std::nullopt;
  return make_time(year, month_index(d.substr(3, 3)), day, h, m, s, 0);
}

// asctime: Sun Nov  6 08:49:37 1994
std::optional<std::int64_t> parse_asctime(std::string_view text) {
  // split_ws swallows runs of blanks, so the double space before a one-digit day still leaves five
  // fields.
  auto f = split_ws(text);
  if (f.size() != 5) return std::nullopt;
  int day, year, h, m, s;
  if (!to_int(f[2], day) || !to_int(f[4], year) || !parse_hms(f[3], h, m, s, true)) return std::nullopt;
  return make_time(year, month_index(f[1]), day, h, m, s, 0);
}

}  // namespace

std::optional<std::chrono::nanoseconds> retry_after(const HeaderMap& headers, const std::optional<Json>& payload,
                                                    std::chrono::system_clock::time_point now) {
  if (payload) {
    const Json* v = member(member(member(&*payload, "error"), "metadata"), "retry_after_seconds");
    if (v != nullptr && v->is_number()) {
      // A payload value that is negative or not finite yields nothing here, and the header gets
      // its turn.
      if (auto r = retry_delay_from_seconds(v->get<double>())) return r;
    }
  }
  auto value = headers.get("retry-after");
  if (!value) return std::nullopt;
  for (char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    // One control character other than tab, or one byte outside ASCII, discards the whole header
    // value.
    if (!(c == '\t' || (c >= 32 && c < 127))) return std::nullopt;
  }
  std::string_view t = *value;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  {
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      unsigned long long v = 0;
      bool overflow = false;
      for (char c : digits) {
        // Tests before multiplying whether v * 10 plus the digit still fits. With v at
        // 1844674407370955161 a next digit of 5 fits exactly, while 6 is an overflow.
        if (v > (~0ULL - static_cast<unsigned>(c - '0')) / 10) {
          overflow = true;
          break;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
      }
      // A number too large for 64 bits goes on to the date parsers, which refuse it because it is
      // a single field, so the result is no delay. A large number that does fit is capped to an
      // hour instead.
      if (!overflow) return retry_delay_from_seconds(static_cast<double>(v));
    }
  }
  std::optional<std::int64_t> when = parse_rfc2822(t);
  // parse_rfc850 expects the zone to be gone already, so the four characters of " GMT" are cut off
  // first.
  if (!when && t.ends_with(" GMT")) when = parse_rfc850(t.substr(0, t.size() - 4));
  if (!when) when = parse_asctime(t);
  if (!when) return std::nullopt;
  const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(*when));
  // A date already past means retry at once: a zero delay, which differs from having no delay at
  // all.
  if (date < now) return retry_delay_from_seconds(0);
  // Counts in steps of 100 ns, ten million to the second, and drops anything finer. A gap of 2.5
  // seconds is 25,000,000 ticks and becomes 2.5 again on the next line.
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(date - now);
  return retry_delay_from_seconds(static_cast<double>(ticks.count()) / 1e7);
}

// Chooses the error kind from the status and logs the outcome as a warning before returning it.
// The url is copied into several messages and should be sanitized beforehand, as handle_response
// does. Rate limit errors leave here without a retry delay, because the headers are not available
// to this function.
ProviderError provider_error_from_status(int status, const std::optional<Json>& payload, std::string_view url) {
  const std::string text = payload_text(payload);
  ProviderError error;
  if (status == 400) {
    error = is_context_length_error(payload, text) ? ProviderError::context_length_exceeded(text)
                                                   : ProviderError::request_failed("Bad request (400): " + text);
  } else if (status == 401 || status == 403) {
    error = ProviderError::authentication(
        fmt::format("Authentication failed for {}. Status: {}. Response: {}", url, status_text(status), text));
  } else if (status == 402) {
    error = ProviderError::credits_exhausted(text);
  } else if (status == 404) {
    error = ProviderError::request_failed(fmt::format("Resource not found (404) at {}: {}", url, text));
  } else if (status == 413) {
    // Unlike 400, this status counts as a context overflow without looking at the wording.
    error = ProviderError::context_length_exceeded(text);
  } else if (status == 429) {
    error = ProviderError::rate_limit_exceeded(text);
  } else if (status >= 500 && status <= 599) {
    error = ProviderError::server_error(fmt::format("Server error ({}) at {}: {}", status_text(status), url, text));
  } else {
    error = ProviderError::request_failed(
        fmt::format("Request failed with status {} at {}: {}", status_text(status), url, text));
  }
  provider::log_event(LogLevel::Warn, kLogTarget,
                      fmt::format("Provider request failed with status: {}. Payload: {}. Returning error: {}",
                                  status_text(status), payload ? "Some(" + provider::compact(*payload) + ")" : "None",
                                  error.debug()));
  return error;
}

namespace {

Task<std::expected<std::string, ProviderError>> read_limited(HttpResponse& response, std::size_t limit,
                                                             std::optional<Clock::time_point> deadline) {
  std::string out;
  for (;;) {
    auto chunk = co_await response.body->next(deadline);
    if (!chunk) {
      // A timeout is reported as a network error only when a deadline was passed in; without one
      // it is treated like other read failures.
      if (chunk.error().kind == HttpErrorKind::Timeout && deadline) {
        co_return std::unexpected(
            ProviderError::network_error("Response body timed out" + std::string(kCheckNetwork)));
      }
      co_return std::unexpected(ProviderError::request_failed("Failed to read response body: " + chunk.error().display()));
    }
    // An empty optional inside a successful result marks the end of the body.
    if (!*chunk) co_return out;
    // The comparison guards the unsigned subtraction from wrapping. The check comes before the
    // append, so out never grows past limit: with a limit of 10 and 8 bytes held, a chunk of 2 is
    // accepted and one of 3 fails.
    const std::size_t room = limit > out.size() ? limit - out.size() : 0;
    if ((*chunk)->size() > room) {
      co_return std::unexpected(
          ProviderError::request_failed(fmt::format("Provider response body exceeds the {} byte limit", limit)));
    }
    try {
      out += **chunk;
    } catch (const std::bad_alloc&) {
      co_return std::unexpected(ProviderError::request_failed("Failed to allocate response body"));
    }
  }
}

}  // namespace

Task<std::expected<std::string, ProviderError>> read_body_limited(HttpResponse& response, std::size_t limit) {
  co_return co_await read_limited(response, limit, std::nullopt);
}

Task<std::expected<std::string, ProviderError>> read_body_with_deadline(HttpResponse& response, std::size_t limit) {
  co_return co_await read_limited(response, limit, response.deadline);
}

Task<std::expected<Json, ProviderError>> read_json_body(HttpResponse& response, std::size_t limit) {
  TOVAN_CO_TRY(auto body, co_await read_body_with_deadline(response, limit));
  std::string error;
  auto value = provider::parse_strict(body, &error);
  // The parser's own message is kept in the error, so malformed JSON can be told apart from a
  // failed read.
  if (!value) co_return std::unexpected(ProviderError::request_failed("Response body is not valid JSON: " + error));
  co_return std::move(*value);
}

Task<std::expected<HttpResponse, ProviderError>> handle_response(HttpResponse response, std::size_t limit) {
  // The body of a 2xx response is left unread for the caller to consume.
  if (response.status >= 200 && response.status <= 299) co_return std::move(response);
  const std::string url = sanitize_url(response.url);
  const HeaderMap headers = response.headers;
  auto body = co_await read_body_with_deadline(response, limit);
  // A failed read counts as an empty body, so the caller still gets an error based on the status
  // and not on the read. Invalid UTF-8 is repaired before parsing, and a body that is not JSON
  // leaves payload empty.
  const std::string text = base::to_valid_utf8(body ? *body : std::string());
  std::optional<Json> payload = provider::parse_strict(text);
  ProviderError error = provider_error_from_status(response.status, payload, url);
  if (error.kind == provider::ProviderErrorKind::RateLimitExceeded) error.retry_delay = retry_after(headers, payload);
  co_return std::unexpected(std::move(error));
}

Task<std::expected<Json, ProviderError>> handle_json_response(HttpResponse response) {
  TOVAN_CO_TRY(auto ok, co_await handle_response(std::move(response), kMaxResponseBodyBytes));
  // ok lives in this coroutine's frame, so the reference given to read_json_body stays valid
  // across the await.
  co_return co_await read_json_body(ok, kMaxResponseBodyBytes);
}

Task<std::optional<std::string>> read_body_text(HttpResponse& response) {
  auto body = co_await read_body_with_deadline(response, kMaxResponseBodyBytes);
  // The reason for a failed read is dropped; callers see just the absence of text, which is
  // distinct from an empty body.
  if (!body) co_return std::nullopt;
  co_return base::to_valid_utf8(*body);
}

}  // namespace tovan::http
