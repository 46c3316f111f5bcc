// Copying, exporting and importing sessions. A copy and an import are the store's own
// steps (create, one update, the conversation) in one transaction, so a failure or a
// killed process leaves no half-made session behind.

#include "tovan/session/session_storage.hpp"

#include "transaction_steps.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/base/text.hpp"
#include "tovan/conversation/message_encoding.hpp"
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
  // own record, written with an empty conversation in its place.
  TOVAN_TRY(auto session, get_session(session_id, false));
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
  auto read = session_from_json_text(native);
  if (!read) return std::unexpected(json_error(read.error()));
  const session_record::Session& in = *read;

  std::string id;
  {
    TOVAN_TRY(auto* pool, this->pool(), detail::lift);
    TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
    TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
    TOVAN_TRY(auto created, detail::create_session_in(*this, *conn, in.working_dir, in.name, type.value_or(in.session_type), in.tovan_mode), detail::lift);
    id = created.id;

    SessionUpdate update;
    update.session_id = id;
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
    if (in.conversation) TOVAN_TRY_VOID(detail::replace_conversation_in(*conn, id, *in.conversation), detail::lift);
    TOVAN_TRY_VOID(tx.commit(), detail::lift);
  }
  return get_session(id, true);
}

}  // namespace tovan::session
