#pragma once
// The handle the rest of the program passes around: a shared reference to one store.
// Each operation runs the store's blocking work on the runtime's blocking pool and
// resumes the caller with its result.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tovan/session/session_storage.hpp"
#include "tovan/session/session_update.hpp"
#include "tovan/session/session_writes.hpp"

namespace tovan::session {

using async::Task;

class SessionManager {
public:
  explicit SessionManager(std::shared_ptr<SessionStorage> storage) : storage_(std::move(storage)) {}

  [[nodiscard]] const std::shared_ptr<SessionStorage>& storage() const { return storage_; }
  [[nodiscard]] std::shared_ptr<action_required::ActionRequiredManager> action_required() const {
    return storage_->action_required();
  }

  Task<Result<session_record::Session>> create_session(std::filesystem::path working_dir, std::string name, session_record::SessionType type,
                                       provider::TovanMode mode) const;
  Task<Result<session_record::Session>> get_session(std::string id, bool include_messages) const;
  // The session's own fields without its messages' count and last time
  // (`SessionStorage::get_session_record`).
  Task<Result<session_record::Session>> get_session_record(std::string id) const;
  // Without its messages, counted from what this process read and wrote of them when that
  // still stands (`SessionStorage::get_session_counted`).
  Task<Result<session_record::Session>> get_session_counted(std::string id) const;
  // A builder for partial updates of the session; touches nothing until applied.
  [[nodiscard]] SessionUpdateBuilder update_session(std::string id) const { return {this, std::move(id)}; }
  Task<Result<void>> apply_update(SessionUpdate update) const;
  Task<Result<void>> add_message(std::string session_id, conversation::Message message) const;
  Task<Result<void>> replace_conversation(std::string session_id, session_record::Conversation conversation) const;
  Task<Result<bool>> update_message_content(std::string session_id, std::string tool_request_id, Json fields) const;
  Task<Result<void>> update_message_metadata(std::string session_id, std::string message_id,
                                             std::function<void(conversation::MessageMetadata&)> change) const;
  Task<Result<std::vector<session_record::Session>>> list_sessions() const;
  Task<Result<std::vector<session_record::Session>>> list_sessions_by_types(std::vector<session_record::SessionType> types) const;
  Task<Result<std::vector<session_record::Session>>> list_sessions_filtered(SessionListFilter filter) const;
  Task<Result<void>> delete_session(std::string session_id) const;
  Task<Result<void>> truncate_conversation(std::string session_id, std::int64_t timestamp) const;
  Task<Result<bool>> set_session_project(std::string session_id, std::optional<std::string> project_id) const;
  Task<Result<SessionTreeUsage>> get_session_tree_usage(std::string session_id) const;
  Task<Result<void>> add_usage(std::string session_id, std::optional<std::string> schedule_id, conversation::Usage current,
                               std::optional<std::string> model, UsageEntry usage) const;
  // Several writes in one commit (SessionStorage::write_together).
  Task<Result<void>> write_together(std::vector<SessionWrite> writes) const;
  Task<Result<session_record::Session>> copy_session(std::string source_id, std::string new_name) const;
  Task<Result<std::string>> export_session(std::string session_id) const;
  Task<Result<session_record::Session>> import_session(std::string text, std::optional<session_record::SessionType> type = std::nullopt) const;
  Task<Result<SessionNameUpdate>> set_generated_name(std::string session_id, std::string name) const;

private:
  std::shared_ptr<SessionStorage> storage_;
};

}  // namespace tovan::session
