#pragma once
// The questions an extension asks while one of its tools runs (elicitations) reach the
// caller of that one call: dispatching a call with a request id registers a channel under
// (session id, request id), and the caller reads it beside the call's result. The first
// registration of a pair keeps it: a second call with the same ids gets no channel.
// Releasing the registration removes the pair, which closes the channel.

#include <memory>
#include <optional>
#include <string>

#include <tovan/async/channel.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/mcp_client/elicitation.hpp>

namespace tovan::extension_manager {

// The action-required manager as the extension manager uses it.
class ActionRequiredRegistry : public mcp_client::ActionRequiredManager {
public:
  // A new channel for the pair, or none when the pair has one already.
  virtual std::optional<async::Receiver<conversation::Message>> register_tool_call(const std::string& session_id,
                                                                                  const std::string& request_id) = 0;
  virtual void unregister_tool_call(const std::string& session_id, const std::string& request_id) = 0;
};

class ActionRequiredRegistration {
public:
  // None when the pair is registered already.
  static std::optional<ActionRequiredRegistration> open(std::shared_ptr<ActionRequiredRegistry> registry,
                                                        std::string session_id, std::string request_id);
  // Questions that come from elsewhere than a registry; releasing them removes nothing.
  static ActionRequiredRegistration unregistered(async::Receiver<conversation::Message> items) {
    return ActionRequiredRegistration(nullptr, {}, {}, std::move(items));
  }

  ActionRequiredRegistration(ActionRequiredRegistration&& other) noexcept = default;
  ActionRequiredRegistration& operator=(ActionRequiredRegistration&& other) noexcept;
  ActionRequiredRegistration(const ActionRequiredRegistration&) = delete;
  ActionRequiredRegistration& operator=(const ActionRequiredRegistration&) = delete;
  ~ActionRequiredRegistration() { release(); }

  // The questions in arrival order; closed once the registration is released.
  [[nodiscard]] async::Receiver<conversation::Message>& items() { return items_; }

private:
  ActionRequiredRegistration(std::shared_ptr<ActionRequiredRegistry> registry, std::string session_id,
                             std::string request_id, async::Receiver<conversation::Message> items)
      : registry_(std::move(registry)),
        session_id_(std::move(session_id)),
        request_id_(std::move(request_id)),
        items_(std::move(items)) {}
  void release();

  std::shared_ptr<ActionRequiredRegistry> registry_;  // none once moved from or released
  std::string session_id_;
  std::string request_id_;
  async::Receiver<conversation::Message> items_;
};

}  // namespace tovan::extension_manager
