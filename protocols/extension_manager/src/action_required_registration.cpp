/*
 * Ties a tool call's entry in the registry to the lifetime of one object. open() registers the
 * pair of session id and request id and hands back an owner, or none when the registry refuses the
 * pair. release() gives the pair back, and a null registry_ marks an object that owns nothing.
 */
#include "tovan/extension_manager/action_required_registration.hpp"

namespace tovan::extension_manager {

std::optional<ActionRequiredRegistration> ActionRequiredRegistration::open(
    std::shared_ptr<ActionRequiredRegistry> registry, std::string session_id, std::string request_id) {
  auto items = registry->register_tool_call(session_id, request_id);
  if (!items) return std::nullopt;
  return ActionRequiredRegistration(std::move(registry), std::move(session_id), std::move(request_id),
                                    std::move(*items));
}

ActionRequiredRegistration& ActionRequiredRegistration::operator=(ActionRequiredRegistration&& other) noexcept {
  if (this != &other) {
    // Gives up the pair held so far before taking the other's; overwritten first, its ids would be
    // lost and it would stay registered.
    release();
    registry_ = std::move(other.registry_);
    session_id_ = std::move(other.session_id_);
    request_id_ = std::move(other.request_id_);
    items_ = std::move(other.items_);
  }
  return *this;
}

void ActionRequiredRegistration::release() {
  if (!registry_) return;
  registry_->unregister_tool_call(session_id_, request_id_);
  // Makes a second release do nothing.
  registry_.reset();
}

}  // namespace tovan::extension_manager
