// One row of a query over `sessions` into a Session. Columns are looked up by name; a
// fixed set is required (an unreadable one fails the row), the rest fall back to
// defaults, and JSON contents never fail the row.

#include <fmt/format.h>

#include "decoded_rows.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/session/timestamps.hpp"

namespace tovan::session {

namespace {

using sqlite::ColumnType;
using sqlite::Row;

// A text column; NULL reads as the empty text.
sqlite::Result<std::string> text(const Row& row, std::string_view name) {
  TOVAN_TRY(auto v, row.get<std::optional<std::string>>(name));
  return v.value_or(std::string());
}

// Turns a failed read into the fallback. For an optional T the default fallback is an empty
// optional, so afterwards a failed read and a NULL look the same to the caller.
template <class T>
T tolerant(sqlite::Result<T> r, T fallback = T{}) {
  return r ? std::move(*r) : std::move(fallback);
}

// The storage class of this row's value, not the column's declared type, picks the reader, so one
// column may mix forms: the integer 0 and the real 2440587.5 both mean 1970-01-01 00:00 UTC. NULL
// and blobs match no case and end in the error below.
sqlite::Result<SystemTime> timestamp(const Row& row, std::string_view name) {
  TOVAN_TRY(auto index, row.index_of(name));
  std::optional<SystemTime> t;
  switch (row.type(index)) {
    case ColumnType::text:
      if (auto s = row.get<std::string>(index)) {
        t = parse_stored_time(*s);
      }
      break;
    case ColumnType::integer:
      t = time_from_unix_seconds(*row.get<std::int64_t>(index));
      break;
    case ColumnType::real:
      t = time_from_julian_day(*row.get<double>(index));
      break;
    default:
      break;
  }
  if (!t) {
    return sqlite::fail(sqlite::ErrorKind::column_decode,
                        fmt::format("error decoding column \"{}\": not a date-time ({})", name,
                                    sqlite::to_string(row.type(index))));
  }
  return *t;
}

// One JSON value followed by nothing but whitespace.
std::optional<Json> parse_whole(std::string_view text) {
  // With exceptions off, a syntax error comes back as a discarded value instead of a throw. The
  // text `null` is valid JSON and passes, which is why callers that need an object test for one
  // themselves.
  Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) {
    return std::nullopt;
  }
  return v;
}

// All or nothing: {"a":"1","b":2} gives nullopt, not a map holding only `a`, while {} gives an
// empty map, which stays distinct from nullopt.
std::optional<std::map<std::string, std::string>> recipe_values(std::string_view text) {
  auto v = parse_whole(text);
  if (!v || !v->is_object()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : v->items()) {
    if (!value.is_string()) {
      return std::nullopt;
    }
    out[key] = value.get<std::string>();
  }
  return out;
}

// The row's own columns; the aggregates a listing adds are read by the caller.
Result<session_record::Session> decode_row(const Row& row, const ModelConfigNormalizer& normalize) {
  session_record::Session s;
  // Reading the column may fail the row, while NULL or text that is no JSON object just leaves the
  // recipe as it was.
  TOVAN_TRY(auto recipe_text, row.get<std::optional<std::string>>("recipe_json"), detail::lift);
  if (recipe_text) {
    // The recipe model reads its own record; here any JSON object stands.
    if (auto v = parse_whole(*recipe_text); v && v->is_object()) {
      s.recipe = std::move(*v);
    }
  }
  TOVAN_TRY(auto values_text, row.get<std::optional<std::string>>("user_recipe_values_json"), detail::lift);
  if (values_text) {
    s.user_recipe_values = recipe_values(*values_text);
  }
  // Read before the model config, which is interpreted with the provider's name below.
  s.provider_name = tolerant(row.get<std::optional<std::string>>("provider_name"));
  if (auto config_text = tolerant(row.get<std::optional<std::string>>("model_config_json"))) {
    s.model_config = read_stored_model_config(*config_text, s.provider_name, normalize);
  }
  s.name = tolerant(text(row, "name"));
  // An empty, NULL or unreadable name falls back to the description; if that gives nothing either,
  // the name stays empty.
  if (s.name.empty()) {
    s.name = tolerant(text(row, "description"));
  }
  s.user_set_name = tolerant(row.get<std::optional<bool>>("user_set_name")).value_or(false);
  // An unknown or unreadable type becomes User, so a row with an unfamiliar value still loads.
  s.session_type = session_record::parse_session_type(tolerant(text(row, "session_type"))).value_or(session_record::SessionType::User);
  TOVAN_TRY(s.id, text(row, "id"), detail::lift);
  TOVAN_TRY(s.working_dir, text(row, "working_dir"), detail::lift);
  TOVAN_TRY(s.created_at, timestamp(row, "created_at"), detail::lift);
  TOVAN_TRY(s.updated_at, timestamp(row, "updated_at"), detail::lift);
  TOVAN_TRY(auto extension_text, text(row, "extension_data"), detail::lift);
  if (auto v = parse_whole(extension_text); v && v->is_object()) {
    s.extension_data = std::move(*v);
  }
  using I32 = std::optional<std::int32_t>;
  // These three may be NULL but must be readable, or the row fails; the cache counts below become
  // empty instead. The accumulated totals follow the same split.
  TOVAN_TRY(s.usage.input_tokens, row.get<I32>("input_tokens"), detail::lift);
  TOVAN_TRY(s.usage.output_tokens, row.get<I32>("output_tokens"), detail::lift);
  TOVAN_TRY(s.usage.total_tokens, row.get<I32>("total_tokens"), detail::lift);
  s.usage.cache_read_input_tokens = tolerant(row.get<I32>("cache_read_tokens"));
  s.usage.cache_write_input_tokens = tolerant(row.get<I32>("cache_write_tokens"));
  TOVAN_TRY(s.accumulated_usage.input_tokens, row.get<I32>("accumulated_input_tokens"), detail::lift);
  TOVAN_TRY(s.accumulated_usage.output_tokens, row.get<I32>("accumulated_output_tokens"), detail::lift);
  TOVAN_TRY(s.accumulated_usage.total_tokens, row.get<I32>("accumulated_total_tokens"), detail::lift);
  s.accumulated_usage.cache_read_input_tokens = tolerant(row.get<I32>("accumulated_cache_read_tokens"));
  s.accumulated_usage.cache_write_input_tokens = tolerant(row.get<I32>("accumulated_cache_write_tokens"));
  s.accumulated_cost = tolerant(row.get<std::optional<double>>("accumulated_cost"));
  TOVAN_TRY(s.schedule_id, row.get<std::optional<std::string>>("schedule_id"), detail::lift);
  s.tovan_mode = session_record::parse_tovan_mode(tolerant(text(row, "tovan_mode"))).value_or(provider::TovanMode::Auto);
  // A missing column and NULL both mean not archived. A value that is no date-time is passed over
  // too, unlike created_at and updated_at, where it fails the row.
  if (auto index = row.find("archived_at"); index && row.type(*index) != ColumnType::null) {
    if (auto t = timestamp(row, "archived_at")) {
      s.archived_at = *t;
    }
  }
  s.project_id = tolerant(row.get<std::optional<std::string>>("project_id"));
  s.parent_session_id = tolerant(row.get<std::optional<std::string>>("parent_session_id"));
  return s;
}

}  // namespace

// Splits the row in two: its own columns, whose decoded form is reused while the id and the image
// match, and the aggregates, which are read from the row on each call.
Result<session_record::Session> SessionStorage::session_from_row(const sqlite::Row& row) const {
  // A listing's rows end in their aggregates, which change far more often than the rest.
  const int own = row.find("message_count").value_or(row.column_count());
  // A row without an id column gets an empty id rather than an error here, which turns off the
  // sharing below; decode_row then reports the missing column.
  const auto id_index = row.find("id");
  const auto id = id_index ? row.get<std::string_view>(*id_index) : sqlite::Result<std::string_view>(std::string_view());
  // A normaliser is the caller's own: what it makes of a row is not shared.
  std::optional<std::string> image;
  // Without an image, both the lookup and the keep are skipped and the row is simply decoded.
  // `own` is the position of message_count, or the full column count where the query has none.
  if (id && !id->empty() && !options_.normalize_model_config) image = DecodedRows::image_of(row, own);
  auto& decoded_rows = DecodedRows::shared();
  std::optional<session_record::Session> s;
  if (image) s = decoded_rows.find(*id, *image);
  // A decoding error returns before `keep`, so a failed row is not stored. What is stored has not
  // yet been given its aggregates, so they cannot come back stale from a later hit.
  if (!s) {
    TOVAN_TRY(auto decoded, decode_row(row, options_.normalize_model_config));
    if (image) decoded_rows.keep(*id, std::move(*image), decoded);
    s = std::move(decoded);
  }
  // Set on hits and misses alike; a query without this column gives 0.
  s->message_count = tolerant(row.get<std::optional<std::int32_t>>("message_count")).value_or(0);
  if (auto last = tolerant(row.get<std::optional<std::int64_t>>("last_message_timestamp"))) {
    s->last_message_at = last_message_time(*last);
  }
  return std::move(*s);
}

}  // namespace tovan::session
