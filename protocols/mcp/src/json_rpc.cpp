/*
 * Turns JSON into the four JSON-RPC 2.0 message kinds and back: request, notification, response
 * and error response. Decoding picks the kind by the first of method, result and error that is
 * present, and a method without an id makes a notification. A DecodeError tells text that is no
 * JSON (syntax) from JSON that is no message (shape), so a caller can treat the two differently.
 * Encoding writes the object that belongs to the kind held.
 */
#include "tovan/mcp/json_rpc.hpp"

#include <fmt/core.h>

#include "tovan/base/try.hpp"

namespace tovan::mcp {

namespace {

std::unexpected<DecodeError> shape(std::string text) {
  return std::unexpected(DecodeError{DecodeError::Kind::shape, std::move(text)});
}

// The number 7 and the text "7" give different kinds of id, and each is written back in its own
// form. A fraction such as 1.5 is refused.
std::expected<RequestId, DecodeError> read_id(const Json& v) {
  if (v.is_number_integer()) {
    // Tested before the signed read, which would turn 9223372036854775808 into a negative id.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return shape("request id out of range");
    }
    return RequestId(v.get<std::int64_t>());
  }
  if (v.is_string()) {
    return RequestId(v.get<std::string>());
  }
  return shape("request id must be a number or a string");
}

// A request's params of any kind reach its method, whose decoder names what it expected
// and whose answer carries the request's id. Notifications get no answer, so their
// handlers see objects only.
std::expected<std::optional<Json>, DecodeError> read_params(const Json& object, bool request) {
  auto it = object.find("params");
  if (it == object.end() || it->is_null()) {
    return std::optional<Json>();
  }
  if (!request && !it->is_object()) {
    return shape("params must be an object");
  }
  return std::optional<Json>(*it);
}

std::expected<ErrorObject, DecodeError> read_error(const Json& v) {
  if (!v.is_object()) {
    return shape("error must be an object");
  }
  auto code = v.find("code");
  auto message = v.find("message");
  if (code == v.end() || !code->is_number_integer()) {
    return shape("error code must be an integer");
  }
  if (message == v.end() || !message->is_string()) {
    return shape("error message must be a string");
  }
  const auto n = code->get<std::int64_t>();
  // The code is read in 64 bits so that 2147483648 is refused here rather than changed by the cast
  // to int.
  if (n < INT32_MIN || n > INT32_MAX) {
    return shape("error code out of range");
  }
  ErrorObject e;
  e.code = static_cast<int>(n);
  e.message = message->get<std::string>();
  // A null data is kept as a value, unlike null params, which count as absent.
  if (auto data = v.find("data"); data != v.end()) {
    e.data = *data;
  }
  return e;
}

}  // namespace

Json RequestId::to_value() const {
  if (is_number()) {
    return Json(number());
  }
  return Json(string());
}

// Written as JSON, so a text id shows its quotes and "7" stays distinct from 7.
std::string RequestId::display() const { return json::write(to_value()); }

Json ErrorObject::to_value() const {
  Json v = Json::object();
  v["code"] = code;
  v["message"] = message;
  if (data) {
    v["data"] = *data;
  }
  return v;
}

std::string ErrorObject::display() const { return json::write(to_value()); }

std::expected<Message, DecodeError> decode_message_value(const Json& v) {
  if (!v.is_object()) {
    return shape("a message must be an object");
  }
  auto version = v.find("jsonrpc");
  if (version == v.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return shape("missing or wrong \"jsonrpc\" version");
  }
  auto id = v.find("id");
  // Looked for first, so an object with both method and result is read as a request or a
  // notification.
  if (auto method = v.find("method"); method != v.end()) {
    if (!method->is_string()) {
      return shape("method must be a string");
    }
    TOVAN_TRY(auto params, read_params(v, id != v.end()));
    // Absence is what makes a notification. An id of null is present, goes on to read_id and is
    // refused there.
    if (id == v.end()) {
      return Message(Notification{method->get<std::string>(), std::move(params)});
    }
    TOVAN_TRY(auto rid, read_id(*id));
    return Message(Request{std::move(rid), method->get<std::string>(), std::move(params)});
  }
  // Presence counts, not the value: "result": null is a full response.
  if (auto result = v.find("result"); result != v.end()) {
    if (id == v.end()) {
      return shape("a result needs an id");
    }
    TOVAN_TRY(auto rid, read_id(*id));
    return Message(Response{std::move(rid), *result});
  }
  if (auto error = v.find("error"); error != v.end()) {
    TOVAN_TRY(auto object, read_error(*error));
    ErrorResponse out{std::nullopt, std::move(object)};
    // An error may come without an id or with a null one, when its sender could not tell which
    // request failed; both leave out.id empty.
    if (id != v.end() && !id->is_null()) {
      TOVAN_TRY(auto rid, read_id(*id));
      out.id = std::move(rid);
    }
    return Message(std::move(out));
  }
  return shape("no message shape fits");
}

std::expected<Message, DecodeError> decode_message(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(DecodeError{DecodeError::Kind::syntax, value.error().text()});
  }
  return decode_message_value(*value);
}

Json to_value(const Message& message) {
  Json v = Json::object();
  v["jsonrpc"] = "2.0";
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Request>) {
          v["id"] = m.id.to_value();
          v["method"] = m.method;
          // Absent params are left out rather than written as null.
          if (m.params) {
            v["params"] = *m.params;
          }
        } else if constexpr (std::is_same_v<M, Notification>) {
          v["method"] = m.method;
          if (m.params) {
            v["params"] = *m.params;
          }
        } else if constexpr (std::is_same_v<M, Response>) {
          v["id"] = m.id.to_value();
          v["result"] = m.result;
        } else {
          // An error whose request could not be read answers with a null id.
          v["id"] = m.id ? m.id->to_value() : Json();
          v["error"] = m.error.to_value();
        }
      },
      message);
  return v;
}

std::string encode(const Message& message) { return json::write(to_value(message)); }

// Returns a reference into params, or to one shared null when there is no _meta, so nothing is
// copied. The params must outlive the result, and a temporary would leave it dangling. The value
// found may be of any JSON kind, so callers have to test it.
const Json& meta_of(const std::optional<Json>& params) {
  static const Json null_value;
  if (!params || !params->is_object()) {
    return null_value;
  }
  auto it = params->find("_meta");
  return it == params->end() ? null_value : *it;
}

}  // namespace tovan::mcp
