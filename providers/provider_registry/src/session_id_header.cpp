/*
 * Decorates HTTP requests with the current session's identifier, looked up anew for each request,
 * so one decorator can serve many sessions.
 */
#include "tovan/provider_registry/session_id_header.hpp"

#include "tovan/http/headers.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::provider_registry {
namespace {

class SessionIdHeader final : public http::RequestDecorator {
public:
  explicit SessionIdHeader(std::string name) : name_(std::move(name)) {}

  std::expected<void, std::string> decorate(http::HttpRequest& request) const override {
    // A caller's own value never stands in for the session's.
    request.headers.remove(name_);
    auto id = session_context::current_session_id();
    // Without a session the request still goes out, just without this header.
    if (!id || id->empty()) return {};
    // Checked before it is set, so a value unfit for a header stops the request with an error that
    // names the header but not the value.
    if (!http::valid_header_value(*id)) {
      return std::unexpected(std::string("invalid HTTP header value for ") + name_);
    }
    request.headers.set(name_, *id);
    return {};
  }

private:
  std::string name_;
};

}  // namespace

std::shared_ptr<const http::RequestDecorator> session_id_header(std::string name) {
  return std::make_shared<SessionIdHeader>(std::move(name));
}

}  // namespace tovan::provider_registry
