#pragma once
// What every chat platform offers the gateway: its name, the receive loop, sending one
// message to a user, the check of its settings. The Telegram gateway implements it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>

#include "tovan/gateway/pairing_store.hpp"

namespace tovan::gateway {

struct OutgoingText {
  std::string body;
};
struct OutgoingTyping {};
using OutgoingMessage = std::variant<OutgoingText, OutgoingTyping>;

struct IncomingMessage {
  PlatformUser user;
  std::string text;
  std::vector<std::vector<std::string>> attachments;
  std::optional<std::string> message_id;
};

class GatewayHandler;

class PlatformGateway {
public:
  virtual ~PlatformGateway() = default;
  [[nodiscard]] virtual std::string platform_name() const = 0;
  // Receives until the token is cancelled, handing every message to the handler.
  virtual async::Task<Result<void>> start(GatewayHandler handler, async::CancellationToken token) = 0;
  virtual async::Task<Result<void>> send_message(PlatformUser user, OutgoingMessage message) = 0;
  virtual async::Task<Result<void>> validate_config() = 0;
  [[nodiscard]] virtual std::map<std::string, std::string> info() const { return {}; }
};

}  // namespace tovan::gateway
