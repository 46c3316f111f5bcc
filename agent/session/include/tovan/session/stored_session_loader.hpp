#pragma once
// The session store behind the extension manager's platform starts: a platform extension
// started for a session gets that session's stored record.

#include <memory>
#include <string>

#include "tovan/extension_manager/platform_session_loader.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::session {

class StoredSessionLoader final : public extension_manager::PlatformSessionLoader {
public:
  explicit StoredSessionLoader(SessionManager manager) : manager_(std::move(manager)) {}

  // The record without its messages; "Session not found" and other store errors as text.
  Task<std::expected<std::shared_ptr<const session_record::Session>, std::string>> load_session(std::string session_id) override;

private:
  SessionManager manager_;
};

}  // namespace tovan::session
