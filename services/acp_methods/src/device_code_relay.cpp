/*
 * Passes a sign-in device code on to the user: it copies the code to the clipboard, opens the
 * verification page and, if a client is connected, queues a notification for it. Failures to open
 * the page or to notify are logged and not returned, so they do not stop the sign-in.
 */
#include "tovan/acp_methods/device_code_relay.hpp"

#include <tovan/acp_methods/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/browser.hpp>
#include <tovan/os/clipboard.hpp>

namespace tovan::acp_methods {

Json ProviderDeviceCodeNotification::to_value() const {
  Json out = Json::object();
  out["providerId"] = provider_id;
  out["userCode"] = user_code;
  out["verificationUri"] = verification_uri;
  out["expiresIn"] = expires_in;
  return out;
}

}  // namespace tovan::acp_methods

namespace tovan::acp_methods {

namespace {

void send_failed(const std::string& why) { log::warn(kProvidersLogTarget, "Failed to send device code notification: " + why); }

// Takes the handle and params by value, since the task may run after notify() has returned and its
// locals are gone.
async::Task<void> send(acp_protocol::ConnectionHandle client, Json params) {
  auto sent = co_await client.notify(std::string(kDeviceCodeMethod), std::move(params));
  if (!sent) send_failed(sent.error().display());
}

}  // namespace

void DeviceCodeRelay::notify(std::string_view user_code, std::string_view verification_uri,
                             std::uint64_t expires_in) const {
  (void)os::copy_to_clipboard(user_code);
  // The address is the provider's: only a web address is handed to the desktop's opener.
  if (auto opened = os::open_web_url(std::string(verification_uri)); !opened) {
    log::warn(kProvidersLogTarget, "Failed to open browser: " + opened.error().display());
  }
  // Without a client the clipboard and the browser are the only ways the code reaches the user.
  if (!client_) return;
  const ProviderDeviceCodeNotification record{provider_id_, std::string(user_code), std::string(verification_uri),
                                              expires_in};
  // Only queued: the sign-in goes on polling while the connection sends it.
  auto queued = client_->spawn(send(*client_, record.to_value()), "device code notification");
  if (!queued) send_failed(queued.error().display());
}

// Callable only on an rvalue: the relay gives up its client afterwards, so a further notify() on
// it would send nothing.
void DeviceCodeRelay::notify_once(std::string_view user_code, std::string_view verification_uri,
                                  std::uint64_t expires_in) && {
  notify(user_code, verification_uri, expires_in);
  client_.reset();
}

// The callback holds a copy of the relay and so may outlive the original.
provider::DeviceCodeSink DeviceCodeRelay::sink() const {
  return [relay = *this](const provider::DeviceCode& code) {
    relay.notify(code.user_code, code.verification_uri, code.expires_in);
  };
}

}  // namespace tovan::acp_methods
