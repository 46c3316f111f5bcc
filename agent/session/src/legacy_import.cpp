// The older one-file-per-session form: "<id>.jsonl" files beside sessions.db, a session
// record on the first line and one message per further line. Imported once, right after
// a fresh database is created; the files are only read.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "message_codec.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/session/session_record.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/session/text_utils.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

// This is 50 * 1024 * 1024 bytes. A file of exactly this size is still read; one byte more is
// refused.
constexpr std::uintmax_t max_legacy_file_size = 52'428'800;

// The 25 columns and 25 placeholders are matched by position with the bind_all call in
// write_legacy_session. A column added or moved here needs the same change there, or values land
// in the wrong columns.
constexpr const char* insert_session_sql =
    "INSERT INTO sessions (id, name, user_set_name, session_type, working_dir, created_at, updated_at, "
    "extension_data, total_tokens, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, "
    "accumulated_total_tokens, accumulated_input_tokens, accumulated_output_tokens, accumulated_cache_read_tokens, "
    "accumulated_cache_write_tokens, accumulated_cost, schedule_id, recipe_json, user_recipe_values_json, "
    "provider_name, model_config_json, tovan_mode) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?)";

struct FileTimes {
  SystemTime created;
  SystemTime modified;
};

Result<FileTimes> file_times(const std::filesystem::path& path) {
  struct statx stx {};
  // statx is used because plain stat has no birth time. With flags 0 it follows symbolic links, so
  // the times are those of the target.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    return fail(ErrorKind::io, std::strerror(errno));
  }
  auto to_time = [](const struct statx_timestamp& ts) {
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                       std::chrono::nanoseconds(ts.tv_nsec)));
  };
  const auto modified = to_time(stx.stx_mtime);
  // File systems without a birth time: the modification time stands in.
  const auto created = (stx.stx_mask & STATX_BTIME) != 0 ? to_time(stx.stx_btime) : modified;
  return FileTimes{created, modified};
}

}  // namespace

// Pairs each file with the session id taken from its name; no file is opened here. The order is
// whatever the directory gives. Failing to open the folder is an error, but one met while walking
// only ends the list, and the files found so far are returned.
Result<std::vector<std::pair<std::string, std::filesystem::path>>> SessionStorage::list_legacy_sessions(
    const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    return fail(ErrorKind::io, ec.message());
  }
  std::vector<std::pair<std::string, std::filesystem::path>> found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    const auto name = it->path().filename().native();
    const auto dot = name.rfind('.');
    // The last dot decides: "a.b.jsonl" has the id "a.b". A file named just ".jsonl" is passed
    // over, as its id would be empty.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "jsonl") {
      continue;
    }
    found.emplace_back(to_valid_utf8(name.substr(0, dot)), it->path());
  }
  return found;
}

Result<session_record::Session> SessionStorage::load_legacy_session(std::string_view session_id, const std::filesystem::path& path) {
  std::ifstream in;
  char buffer[8192];
  // The buffer has to be set before the file is opened; libstdc++ ignores a buffer given once
  // reading has begun.
  in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
  in.open(path, std::ios::binary);
  if (!in) {
    return fail(ErrorKind::io, fmt::format("Failed to open session file {}: {}", path.string(), std::strerror(errno)));
  }
  TOVAN_TRY(auto times, file_times(path), detail::lift);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    return fail(ErrorKind::io, ec.message());
  }
  // The size is checked before any line is read, which also bounds how long a single line can grow
  // in memory.
  if (size > max_legacy_file_size) {
    return fail("Session file too large");
  }
  if (size == 0) {
    return fail("Empty session file");
  }
  session_record::Session session;
  session.id = std::string(session_id);
  {
    std::error_code cwd_ec;
    auto cwd = std::filesystem::current_path(cwd_ec);
    session.working_dir = cwd_ec ? std::string(".") : to_valid_utf8(cwd.native());
  }
  // These defaults last only when the first line cannot be read as UTF-8 text. Otherwise the
  // record from that line replaces the whole session, or the load fails.
  session.created_at = SystemTime{};
  session.updated_at = SystemTime{};

  auto read_line = [&](std::string& line) -> bool {
    if (!std::getline(in, line)) {
      return false;
    }
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return true;
  };

  std::string line;
  if (read_line(line) && base::is_valid_utf8(line)) {
    Json first = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (first.is_discarded()) {
      return fail("Invalid session metadata JSON");
    }
    if (first.is_object()) {
      // Fields are filled in only when the key is absent, so a present null stays and goes to
      // session_from_json as it is. Missing times come from the file's own birth and modification
      // times.
      if (!first.contains("id")) first["id"] = std::string(session_id);
      if (!first.contains("created_at")) first["created_at"] = format_rfc3339(times.created, FractionDigits::shortest, UtcOffset::z);
      if (!first.contains("updated_at")) first["updated_at"] = format_rfc3339(times.modified, FractionDigits::shortest, UtcOffset::z);
      if (!first.contains("extension_data")) first["extension_data"] = Json::object();
      if (!first.contains("message_count")) first["message_count"] = 0;
      if (!first.contains("working_dir")) first["working_dir"] = "";
      if (auto it = first.find("description"); it != first.end() && it->is_string()) {
        *it = collapse_whitespace(it->get<std::string>());
      }
    }
    auto read = session_from_json(first);
    if (!read) {
      return fail(ErrorKind::json, read.error().text());
    }
    session = std::move(*read);
    // The file name wins over the record: "abc.jsonl" holding the id "xyz" is stored as "abc", the
    // same id that the import log shows.
    session.id = std::string(session_id);
  }

  session_record::Conversation messages;
  while (read_line(line)) {
    // A line that is not valid UTF-8 ends the reading, and the messages before it are kept. A line
    // that is only bad JSON is skipped below, and reading goes on.
    if (!base::is_valid_utf8(line)) {
      break;
    }
    Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      continue;
    }
    // Messages without metadata get the default one before read_legacy_message sees them. Those it
    // cannot read are left out without failing the file.
    if (value.is_object() && !value.contains("metadata")) {
      value["metadata"] = conversation::encode_metadata(conversation::MessageMetadata{});
    }
    if (auto message = read_legacy_message(value)) {
      messages.push_back(std::move(*message));
    }
  }
  // With no messages the conversation stays unset, and write_legacy_session then skips its second
  // step.
  if (!messages.empty()) {
    session.conversation = std::move(messages);
  }
  return session;
}

// Works in two steps: the session row in its own transaction, then the messages through the pool.
// The inner block makes `tx` and `conn` go out of scope before the pool is handed on.
Result<void> SessionStorage::write_legacy_session(sqlite::ConnectionPool& pool, const session_record::Session& s) {
  {
    TOVAN_TRY(auto conn, pool.acquire(), detail::lift);
    // BEGIN IMMEDIATE takes SQLite's write lock at the start, so a competing writer shows up here
    // and not at the insert.
    TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
    std::optional<std::string> recipe = s.recipe ? std::optional(conversation::compact_json(*s.recipe)) : std::nullopt;
    std::optional<std::string> values;
    if (s.user_recipe_values) {
      Json object = Json::object();
      for (const auto& [key, value] : *s.user_recipe_values) {
        object[key] = value;
      }
      values = conversation::compact_json(object);
    }
    std::optional<std::string> config = s.model_config ? std::optional(serialize_model_config(*s.model_config))
                                                       : std::nullopt;
    TOVAN_TRY(auto stmt, conn->prepare(insert_session_sql), detail::lift);
    // The values follow the column order of insert_session_sql. Extension data that is not an
    // object is stored as {}, and unset optionals are passed on as they are.
    TOVAN_TRY_VOID(stmt->bind_all(
        s.id, s.name, std::int64_t{s.user_set_name ? 1 : 0}, std::string(session_record::to_text(s.session_type)),
        to_valid_utf8(s.working_dir), format_rfc3339(s.created_at), format_rfc3339(s.updated_at),
        conversation::compact_json(s.extension_data.is_object() ? s.extension_data : Json::object()),
        s.usage.total_tokens, s.usage.input_tokens, s.usage.output_tokens, s.usage.cache_read_input_tokens,
        s.usage.cache_write_input_tokens, s.accumulated_usage.total_tokens, s.accumulated_usage.input_tokens,
        s.accumulated_usage.output_tokens, s.accumulated_usage.cache_read_input_tokens,
        s.accumulated_usage.cache_write_input_tokens, s.accumulated_cost, s.schedule_id, recipe, values,
        s.provider_name, config, std::string(session_record::to_text(s.tovan_mode))), detail::lift);
    TOVAN_TRY_VOID(stmt->execute(), detail::lift);
    // The row is committed before the messages are written, since another connection of the pool
    // would not see an uncommitted one.
    TOVAN_TRY_VOID(tx.commit(), detail::lift);
  }
  if (s.conversation) {
    TOVAN_TRY_VOID(replace_conversation_with_pool(pool, s.id, *s.conversation), detail::lift);
  }
  return {};
}

// Each file stands alone: a failure to load or write is logged and counted, and the loop goes on
// to the next. Nothing is returned, so the log is the only report the caller gets.
void SessionStorage::import_legacy_sessions(sqlite::ConnectionPool& pool) {
  auto files = list_legacy_sessions(session_dir_);
  if (!files) {
    log(LogLevel::warning, "No legacy sessions found to import");
    return;
  }
  if (files->empty()) {
    return;
  }
  std::uint32_t imported = 0;
  std::uint32_t failed = 0;
  for (const auto& [id, path] : *files) {
    auto session = load_legacy_session(id, path);
    if (!session) {
      ++failed;
      log(LogLevel::info, fmt::format("  \u2717 Failed to load {}: {}", id, session.error().message));
      continue;
    }
    if (auto written = write_legacy_session(pool, *session); !written) {
      ++failed;
      log(LogLevel::info, fmt::format("  \u2717 Failed to import {}: {}", id, written.error().message));
    } else {
      ++imported;
      log(LogLevel::info, fmt::format("  \u2713 Imported: {}", id));
    }
  }
  // The two counts add up to the number of files listed: three files with one failure log "2
  // successful, 1 failed".
  log(LogLevel::info, fmt::format("Import complete: {} successful, {} failed", imported, failed));
}

}  // namespace tovan::session
