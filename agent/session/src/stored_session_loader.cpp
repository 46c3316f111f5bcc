/*
 * Fetches a session record through the manager and hands it out as a shared read-only object,
 * reducing a failure to its message text.
 */
#include "tovan/session/stored_session_loader.hpp"

namespace tovan::session {

Task<std::expected<std::shared_ptr<const session_record::Session>, std::string>> StoredSessionLoader::load_session(
    std::string session_id) {
  auto loaded = co_await manager_.get_session_record(std::move(session_id));
  if (!loaded) co_return std::unexpected(loaded.error().message);
  co_return std::make_shared<const session_record::Session>(std::move(*loaded));
}

}  // namespace tovan::session
