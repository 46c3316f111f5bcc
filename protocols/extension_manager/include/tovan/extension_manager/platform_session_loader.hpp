#pragma once
// How the manager loads the session a platform extension starts for. The session store
// sits above this library and implements it; the manager only hands the record on.

#include <expected>
#include <memory>
#include <string>

#include <tovan/async/spawn.hpp>

namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::extension_manager {

class PlatformSessionLoader {
public:
  virtual ~PlatformSessionLoader() = default;
  // The stored session without its messages, or why it could not be loaded.
  virtual async::Task<std::expected<std::shared_ptr<const session_record::Session>, std::string>> load_session(
      std::string session_id) = 0;
};

}  // namespace tovan::extension_manager
