#pragma once
// A provider's device code, shown to the ACP client that started the sign-in: the code
// goes on the clipboard, the verification page opens in the browser, and the client is
// told both in the program's own notification so that it can show them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/acp_protocol/connection.hpp>
#include <tovan/provider/device_code_sink.hpp>

namespace tovan::acp_methods {

inline constexpr std::string_view kDeviceCodeMethod = "_tovan/unstable/providers/authentication/device-code";

// The params of the device-code notification, keys in this order.
struct ProviderDeviceCodeNotification {
  std::string provider_id;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;

  [[nodiscard]] static std::string_view method_name() { return kDeviceCodeMethod; }
  // {"providerId", "userCode", "verificationUri", "expiresIn"}
  [[nodiscard]] Json to_value() const;
};

}  // namespace tovan::acp_methods

namespace tovan::acp_methods {

class DeviceCodeRelay {
public:
  // `client` is the server's connection to the client; none sends nothing.
  DeviceCodeRelay(std::string provider_id, std::optional<acp_protocol::ConnectionHandle> client)
      : provider_id_(std::move(provider_id)), client_(std::move(client)) {}

  // Clipboard (failures ignored), browser (a failure logged), then the notification
  // queued on the connection (a failure logged). Never fails.
  void notify(std::string_view user_code, std::string_view verification_uri, std::uint64_t expires_in) const;
  // The same, then the relay lets go of the connection.
  void notify_once(std::string_view user_code, std::string_view verification_uri, std::uint64_t expires_in) &&;

  // The sink a sign-in reports its code to.
  [[nodiscard]] provider::DeviceCodeSink sink() const;

private:
  std::string provider_id_;
  std::optional<acp_protocol::ConnectionHandle> client_;
};

}  // namespace tovan::acp_methods
