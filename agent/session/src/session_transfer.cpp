// Copying, exporting and importing sessions. A copy and an import are the store's own
// steps (create, one update, the conversation) in one transaction, so a failure or a
// killed process leaves no half-made session behind.

#include "tovan/session/session_storage.hpp"

#include "conversation_spans.hpp"
#include "transaction_steps.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/base/text.hpp"
#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/json/document.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/session/import_formats.hpp"
#include "tovan/session/session_record.hpp"
#include "tovan/session/session_update.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

Error json_error(const json::Error& e) { return Error{ErrorKind::json, e.text(), 0}; }

}  // namespace

Result<session_record::Session> SessionStorage::copy_session(std::string_view source_id, std::string new_name) {
  TOVAN_TRY(auto source, get_session(source_id, true));
  std::string id;
  {
    TOVAN_TRY(auto* pool, this->pool(), detail::lift);
    TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
    TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
    TOVAN_TRY(auto created, detail::create_session_in(*this, *conn, source.working_dir, std::move(new_name), source.session_type, source.tovan_mode), detail::lift);
    id = created.id;

    SessionUpdate update;
    update.session_id = id;
    update.extension_data = source.extension_data;
    update.schedule_id = source.schedule_id;
    update.recipe = source.recipe;
    update.user_recipe_values = source.user_recipe_values;
    update.tovan_mode = source.tovan_mode;
    if (source.provider_name) update.provider_name = source.provider_name;
    if (source.model_config) update.model_config = source.model_config;
    if (source.project_id) update.project_id = source.project_id;
    TOVAN_TRY_VOID(detail::apply_update_in(*conn, update), detail::lift);
    if (source.conversation) TOVAN_TRY_VOID(detail::replace_conversation_in(*conn, id, *source.conversation), detail::lift);
    TOVAN_TRY_VOID(tx.commit(), detail::lift);
  }
  return get_session(id, true);
}

Result<std::string> SessionStorage::export_session(std::string_view session_id) {
  // The text is written as the messages are read, one at a time: the history is never
  // held beside its text. The members around the conversation come from the session's
  // own record, written with an empty conversation in its place. Its counts come from the
  // messages read here, as a load with messages counts them (stored metadata that is no
  // JSON counts as visible there, where SQLite's JSON test would refuse it).
  TOVAN_TRY(auto session, get_session_record(session_id));
  session.conversation = session_record::Conversation{};
  constexpr std::string_view slot = "\n  \"conversation\": []";
  TOVAN_TRY(auto head, session_to_pretty_json(session));
  const auto at = head.find(slot);
  if (at == std::string::npos) return fail(ErrorKind::json, "Failed to export the session: no conversation member");
  std::string out = head.substr(0, at + slot.size() - 1);
  std::string().swap(head);
  bool first = true;
  detail::MessagesRead read;
  {
    TOVAN_TRY(auto* pool, this->pool(), detail::lift);
    TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
    TOVAN_TRY(read, detail::read_messages(*conn, session_id, [&](conversation::Message message) -> Result<void> {
      const std::string text =
          json::write(conversation::encode_message(message, conversation::FloatForm::Shortest), json::Layout::pretty);
      out += first ? "\n    " : ",\n    ";
      first = false;
      // Two levels deeper than a value of its own: each line of it moves in by four spaces.
      for (const char c : text) {
        out += c;
        if (c == '\n') out += "    ";
      }
      return {};
    }));
  }
  out += first ? "]" : "\n  ]";
  session.message_count = read.visible;
  session.last_message_at = read.latest;
  TOVAN_TRY(auto tail, session_to_pretty_json(session));
  out.append(tail, tail.find(slot) + slot.size());
  return out;
}

namespace {

// One message of the array, read as the whole text's reader would read it there: two
// containers (the session and its conversation) are already open around it.
std::optional<conversation::Message> read_message_at(std::string_view text) {
  json::ParseOptions options;
  options.max_depth = detail::kMessageDepth;
  auto doc = json::Document::parse(text, options);
  if (!doc) return std::nullopt;
  auto message = conversation::decode_message(doc->root());
  if (!message) return std::nullopt;
  return std::move(*message);
}

// The imported session's row and its update in one transaction with its messages, which
// `messages` writes; false from it rolls everything back and gives nothing.
using WriteMessages = std::function<Result<bool>(sqlite::Connection&, std::string_view)>;

Result<std::optional<std::string>> store_import(SessionStorage& store, const session_record::Session& in,
                                                std::optional<session_record::SessionType> type,
                                                const WriteMessages& messages) {
  TOVAN_TRY(auto* pool, store.pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  TOVAN_TRY(auto created, detail::create_session_in(store, *conn, in.working_dir, in.name, type.value_or(in.session_type), in.tovan_mode), detail::lift);

  SessionUpdate update;
  update.session_id = created.id;
  update.extension_data = in.extension_data;
  update.accumulated_cost = in.accumulated_cost;
  update.usage = in.usage;
  update.accumulated_usage = in.accumulated_usage;
  update.schedule_id = in.schedule_id;
  update.recipe = in.recipe;
  update.user_recipe_values = in.user_recipe_values;
  if (in.user_set_name) {
    if (auto trimmed = std::string(base::trim_whitespace(in.name)); !trimmed.empty()) {
      update.name = std::move(trimmed);
      update.user_set_name = true;
    }
  }
  TOVAN_TRY_VOID(detail::apply_update_in(*conn, update), detail::lift);
  TOVAN_TRY(const bool written, messages(*conn, created.id));
  if (!written) return std::optional<std::string>();
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return std::optional<std::string>(std::move(created.id));
}

}  // namespace

Result<session_record::Session> SessionStorage::import_session(std::string_view text, std::optional<session_record::SessionType> type) {
  // Our own export is read where it lies, as the user wrote it, so an error points into
  // their file; only another program's transcript is converted first.
  std::string converted;
  std::string_view native = text;
  if (import_formats::detect_format(text) != import_formats::ImportFormat::SessionJson) {
    auto made = import_formats::to_session_json(text);
    if (!made) return std::unexpected(Error{ErrorKind::json, std::move(made.error()), 0});
    converted = std::move(*made);
    native = converted;
  }
  // A long conversation is stored a message at a time as each is read, so that it is
  // never held decoded whole; the session's other members are read with an empty array in
  // its place. Anything that does not read so is read again whole, whose reader reports it.
  if (const auto spans = detail::conversation_spans(native)) {
    std::string outer;
    outer.reserve(native.size() - (spans->close - spans->open) + 2);
    outer.append(native.substr(0, spans->open)).append("[]").append(native.substr(spans->close));
    if (auto head = session_from_json_text(outer)) {
      TOVAN_TRY(auto id, store_import(*this, *head, type, [&](sqlite::Connection& conn, std::string_view session_id) -> Result<bool> {
        for (const std::string_view item : spans->messages) {
          auto message = read_message_at(item);
          if (!message) return false;
          TOVAN_TRY_VOID(detail::insert_message_in(conn, session_id, *message));
        }
        return true;
      }));
      if (id) return get_session(*id, false);
    }
  }
  auto read = session_from_json_text(native);
  if (!read) return std::unexpected(json_error(read.error()));
  const session_record::Session& in = *read;
  TOVAN_TRY(auto id, store_import(*this, in, type, [&](sqlite::Connection& conn, std::string_view session_id) -> Result<bool> {
    if (in.conversation) TOVAN_TRY_VOID(detail::replace_conversation_in(conn, session_id, *in.conversation));
    return true;
  }));
  if (!id) return fail(ErrorKind::json, "Failed to import the session");
  return get_session(*id, false);
}

}  // namespace tovan::session
