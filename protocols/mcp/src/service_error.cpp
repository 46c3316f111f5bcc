/*
 * Builds the errors a service call can end with and turns them into text. A factory sets the kind
 * and fills the fields that kind uses; display() and debug() then switch on kind_ and read the
 * same fields back, so a factory and its two cases must agree. display() gives a sentence for
 * people, debug() a structured form with quoted texts. to_error carries the display text over into
 * a plain Error.
 */
#include "tovan/mcp/service_error.hpp"

#include <fmt/format.h>

namespace tovan::mcp {

// text_ holds the transport's name here, while handshake() keeps its whole message in the same
// field.
ServiceError ServiceError::transport_send(std::string_view transport, TransportError error) {
  ServiceError e(Kind::transport_send);
  e.text_ = std::string(transport);
  e.payload_ = std::move(error);
  return e;
}

ServiceError ServiceError::transport_closed(TransportError cause) {
  ServiceError e(Kind::transport_closed);
  e.payload_ = std::move(cause);
  return e;
}

// count_ is shared with input_rounds_exceeded(), so its meaning depends on kind_.
ServiceError ServiceError::lagged(std::uint64_t messages) {
  ServiceError e(Kind::lagged);
  e.count_ = messages;
  return e;
}

ServiceError ServiceError::cancelled(std::optional<std::string> reason) {
  ServiceError e(Kind::cancelled);
  e.reason_ = std::move(reason);
  return e;
}

ServiceError ServiceError::timeout(std::chrono::nanoseconds duration) {
  ServiceError e(Kind::timeout);
  e.duration_ = duration;
  return e;
}

ServiceError ServiceError::input_rounds_exceeded(std::uint32_t rounds) {
  ServiceError e(Kind::input_rounds_exceeded);
  e.count_ = rounds;
  return e;
}

ServiceError ServiceError::handshake(std::string text) {
  ServiceError e(Kind::handshake);
  e.text_ = std::move(text);
  return e;
}

// Whole seconds and the nanosecond remainder are written apart, without floating point. For 250ms,
// seconds is 0 and nanos 250000000, which trims to "25" and gives PT0.25S.
std::string iso8601_duration(std::chrono::nanoseconds d) {
  const auto total = d.count();
  const auto seconds = total / 1'000'000'000;
  auto nanos = total % 1'000'000'000;
  if (nanos == 0) {
    return fmt::format("PT{}S", seconds);
  }
  // The padding keeps the place value: 50ms becomes "050000000" and then "05". Unpadded it would
  // trim to "5" and read as half a second.
  std::string frac = fmt::format("{:09d}", nanos);
  while (!frac.empty() && frac.back() == '0') {
    frac.pop_back();
  }
  return fmt::format("PT{}.{}S", seconds, frac);
}

std::string ServiceError::display() const {
  switch (kind_) {
  case Kind::mcp:
    return "Mcp error: " + std::get<ErrorObject>(payload_).display();
  case Kind::transport_send:
    return fmt::format("Transport send error: Transport [{}] error: {}", text_,
                       std::get<TransportError>(payload_).display());
  case Kind::transport_closed:
    // The cause is optional, so get_if is used; std::get would throw for a closed transport that
    // was given none.
    if (const auto* cause = std::get_if<TransportError>(&payload_)) return "Transport closed: " + cause->display();
    return "Transport closed";
  case Kind::unexpected_response:
    return "Unexpected response type";
  case Kind::lagged:
    return fmt::format("subscription consumer lagged behind its {}-message buffer", count_);
  case Kind::cancelled:
    return "task cancelled for reason " + reason_.value_or("<unknown>");
  case Kind::timeout:
    return "request timeout after " + iso8601_duration(duration_);
  case Kind::input_rounds_exceeded:
    return fmt::format("input_required did not complete within {} MRTR rounds", count_);
  case Kind::handshake:
    return text_;
  }
  return "MCP error";
}

namespace {

std::string debug_of(const ErrorObject& e) {
  const std::string data = e.data ? fmt::format("Some({})", json::write(*e.data)) : "None";
  return fmt::format("ErrorObject {{ code: {}, message: {:?}, data: {} }}", e.code, e.message, data);
}

std::string debug_of(const TransportError& e) {
  // Indexed by the enumerator's value, so the names must stay in the order of
  // TransportError::Kind, and a new kind needs its name here.
  static constexpr std::string_view kinds[] = {"NotConnected", "InvalidData", "Io", "Http"};
  return fmt::format("TransportError {{ kind: {}, message: {:?} }}", kinds[static_cast<int>(e.kind)], e.message);
}

}  // namespace

std::string ServiceError::debug() const {
  switch (kind_) {
  case Kind::mcp:
    return fmt::format("Mcp({})", debug_of(std::get<ErrorObject>(payload_)));
  case Kind::transport_send:
    return fmt::format("TransportSend {{ transport: {:?}, error: {} }}", text_,
                       debug_of(std::get<TransportError>(payload_)));
  case Kind::transport_closed:
    if (const auto* cause = std::get_if<TransportError>(&payload_)) return fmt::format("TransportClosed({})", debug_of(*cause));
    return "TransportClosed";
  case Kind::unexpected_response:
    return "UnexpectedResponse";
  case Kind::lagged:
    return fmt::format("Lagged({})", count_);
  case Kind::cancelled:
    // The doubled braces are fmt escapes for single ones. The plain literal does not pass through
    // fmt and so has them single.
    return reason_ ? fmt::format("Cancelled {{ reason: Some({:?}) }}", *reason_) : "Cancelled { reason: None }";
  case Kind::timeout:
    return fmt::format("Timeout {{ timeout: {} }}", iso8601_duration(duration_));
  case Kind::input_rounds_exceeded:
    return fmt::format("InputRoundsExceeded {{ rounds: {} }}", count_);
  case Kind::handshake:
    return fmt::format("Handshake({:?})", text_);
  }
  return "Unknown";
}

// The kind and payload do not survive this step, so code that must tell kinds apart has to do so
// beforehand.
Error to_error(const ServiceError& e) { return Error(e.display()); }

}  // namespace tovan::mcp
