// Rewriting the metadata of one stored message in place (the tool-pair summaries hide
// the pair they stand for from the model); the other columns stay as they are.

#include "message_codec.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/message_decoding.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

Result<void> SessionStorage::update_message_metadata(
    std::string_view session_id, std::string_view message_id,
    const std::function<void(conversation::MessageMetadata&)>& change) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  // The change may hide the message from the user, which a tally would not see.
  message_tallies_.forget(session_id);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  std::string text;
  {
    TOVAN_TRY(auto stmt, conn->prepare("SELECT metadata_json FROM messages WHERE message_id = ? AND session_id = ?"), detail::lift);
    TOVAN_TRY_VOID(stmt->bind_all(message_id, session_id), detail::lift);
    TOVAN_TRY(auto found, stmt->scalar<std::string>(), detail::lift);
    text = std::move(found);
  }
  // Unlike a plain read, a rewrite must not replace metadata it cannot read with defaults.
  auto parsed = conversation::metadata_from_json_text(text);
  if (!parsed) {
    return fail(ErrorKind::json, parsed.error().text());
  }
  conversation::MessageMetadata metadata = std::move(*parsed);
  change(metadata);
  {
    TOVAN_TRY(auto stmt, conn->prepare("UPDATE messages SET metadata_json = ? WHERE message_id = ? AND session_id = ?"), detail::lift);
    TOVAN_TRY_VOID(stmt->bind_all(stored_metadata_text(metadata), message_id, session_id), detail::lift);
    TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  }
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return {};
}

}  // namespace tovan::session
