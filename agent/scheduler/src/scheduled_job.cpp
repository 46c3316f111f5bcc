/*
 * Converts the list of scheduled jobs to JSON text and back. encode_jobs writes each job as an
 * object with its fields by name, while read_job accepts that object form as well as an array of
 * values in a fixed order. decode_jobs passes read_jobs to the JSON reader, which works down
 * through read_job to the small field readers; the first failure is handed up as a Result and no
 * partial list is returned. A field added to ScheduledJob needs a place in encode_jobs, read_job
 * and read_positional alike.
 */
#include "tovan/scheduler/scheduled_job.hpp"

#include "tovan/base/time.hpp"
#include "tovan/base/try.hpp"
#include "tovan/json/json.hpp"

namespace tovan::scheduler {

namespace {

// An absent time is written as null instead of being left out; `nullable` and the optional reads
// in read_job turn it back into an empty optional.
Json time_value(const std::optional<SystemTime>& time) {
  if (!time) return nullptr;
  return stored_time(*time);
}

Json text_value(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

json::Result<SystemTime> read_time(const json::Node& node) {
  TOVAN_TRY(auto text, json::decode<std::string>(node));
  auto time = parse_rfc3339(text);
  // The parser's message is attached to the node, so the error is reported against the JSON value
  // that held the bad time.
  if (!time) return std::unexpected(node.error(time.error().message()));
  return *time;
}

json::Result<std::pair<std::string, std::string>> read_pair(const json::Node& node) {
  if (!node.is_array()) return std::unexpected(node.invalid_type("a tuple of size 2"));
  // The length is checked before the loop, which puts the first element in `out.first` and
  // whatever follows in `out.second`. ["city"] and ["city", "Oslo", "x"] are therefore both
  // refused.
  if (node.size() != 2) return std::unexpected(node.error("invalid length " + std::to_string(node.size()) + ", expected a tuple of size 2"));
  std::pair<std::string, std::string> out;
  int k = 0;
  for (const auto element : node.elements()) {
    TOVAN_TRY(auto text, json::decode<std::string>(element));
    (k++ == 0 ? out.first : out.second) = std::move(text);
  }
  return out;
}

json::Result<std::vector<std::pair<std::string, std::string>>> read_parameters(const json::Node& node) {
  return json::decode_list(node, read_pair);
}

// Adds null handling to a plain reader: null gives an empty optional, and other values go to
// `read`, whose error is passed on. The reader is a function pointer, which is why read_text
// exists as a named function around json::decode.
template <class T>
json::Result<std::optional<T>> nullable(const json::Node& node, json::Result<T> (*read)(const json::Node&)) {
  if (node.is_null()) return std::optional<T>();
  TOVAN_TRY(auto v, read(node));
  return std::optional<T>(std::move(v));
}

json::Result<std::string> read_text(const json::Node& node) { return json::decode<std::string>(node); }
json::Result<bool> read_flag(const json::Node& node) { return json::decode<bool>(node); }

// The array form: the field values in order, at least the first four.
json::Result<ScheduledJob> read_positional(const json::Node& node) {
  const std::size_t n = node.size();
  if (n < 4 || n > 10) {
    return std::unexpected(node.error("invalid length " + std::to_string(n) + ", expected 4 to 10 elements in sequence"));
  }
  // Elements left out at the end keep the defaults of ScheduledJob. An array of four, for example,
  // sets id, source, cron and last_run and nothing else.
  ScheduledJob job;
  std::size_t i = 0;
  for (const auto element : node.elements()) {
    json::Result<void> ok;
    // Stores the value on success. On failure it leaves the field alone and puts the error in
    // `ok`, so that one check after the switch serves fields of different types.
    auto take = [&](auto&& result, auto& field) {
      if (!result) {
        ok = std::unexpected(std::move(result.error()));
      } else {
        field = std::move(*result);
      }
    };
    // The case numbers are the array format itself, in the same order as the keys in encode_jobs.
    // Reordering them would silently change the meaning of stored arrays.
    switch (i++) {
      case 0: take(read_text(element), job.id); break;
      case 1: take(read_text(element), job.source); break;
      case 2: take(read_text(element), job.cron); break;
      case 3: take(nullable(element, &read_time), job.last_run); break;
      case 4: take(read_flag(element), job.currently_running); break;
      case 5: take(read_flag(element), job.paused); break;
      case 6: take(nullable(element, &read_text), job.current_session_id); break;
      case 7: take(nullable(element, &read_time), job.process_start_time); break;
      case 8: take(read_parameters(element), job.parameters); break;
      // Can only be index 9, since more than ten elements were refused above.
      default: take(nullable(element, &read_text), job.recipe_base_dir); break;
    }
    TOVAN_TRY_VOID(ok);
  }
  return job;
}

json::Result<ScheduledJob> read_job(const json::Node& node) {
  if (node.is_array()) return read_positional(node);
  // Arrays were dealt with on the line above, so the reader's own positional form is turned off.
  json::ObjectReader r(node, "struct ScheduledJob", json::RecordForm{.positional = false});
  ScheduledJob job;
  job.id = r.required<std::string>("id");
  job.source = r.required<std::string>("source");
  job.cron = r.required<std::string>("cron");
  job.last_run = r.optional("last_run", &read_time);
  job.currently_running = r.defaulted<bool>("currently_running", false);
  job.paused = r.defaulted<bool>("paused", false);
  job.current_session_id = r.optional<std::string>("current_session_id");
  job.process_start_time = r.optional("process_start_time", &read_time);
  job.parameters = r.defaulted("parameters", std::vector<std::pair<std::string, std::string>>{}, &read_parameters);
  job.recipe_base_dir = r.optional<std::string>("recipe_base_dir");
  // The reads above yield plain values, so `finish` is the point where a missing or malformed
  // field turns into an error.
  return r.finish(std::move(job));
}

json::Result<std::vector<ScheduledJob>> read_jobs(const json::Node& node) { return json::decode_list(node, read_job); }

}  // namespace

// One format for the times in the stored file and for the due times that the scheduler logs.
std::string stored_time(SystemTime time) { return format_rfc3339(time, FractionDigits::shortest, UtcOffset::z); }

std::string encode_jobs(const std::vector<ScheduledJob>& jobs) {
  Json list = Json::array();
  for (const auto& job : jobs) {
    Json parameters = Json::array();
    // Parameters are stored as a list of [name, value] pairs, which keeps their order and repeated
    // names.
    for (const auto& [name, value] : job.parameters) parameters.push_back(Json::array({name, value}));
    Json entry = Json::object();
    entry["id"] = job.id;
    entry["source"] = job.source;
    entry["cron"] = job.cron;
    entry["last_run"] = time_value(job.last_run);
    entry["currently_running"] = job.currently_running;
    entry["paused"] = job.paused;
    entry["current_session_id"] = text_value(job.current_session_id);
    entry["process_start_time"] = time_value(job.process_start_time);
    entry["parameters"] = std::move(parameters);
    entry["recipe_base_dir"] = text_value(job.recipe_base_dir);
    list.push_back(std::move(entry));
  }
  return json::write(list, json::Layout::pretty);
}

// Blank text gets no special treatment here; the scheduler checks for it before calling and takes
// it as an empty list.
Result<std::vector<ScheduledJob>> decode_jobs(std::string_view text) {
  auto jobs = json::from_text_with(text, &read_jobs);
  if (!jobs) return fail(jobs.error().text());
  return std::move(*jobs);
}

}  // namespace tovan::scheduler
