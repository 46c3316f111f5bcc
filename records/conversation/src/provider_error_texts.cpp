/*
 * Turns provider and request failures into text that a user can read. One group of functions wraps
 * an error in an assistant message whose content carries an error kind, and a companion reads the
 * failure text back out of a content item. The other group returns plain strings for timeouts,
 * connection and send failures, HTTP request errors and JSON errors. Nothing here keeps state
 * between calls.
 */
#include "tovan/conversation/provider_error_texts.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace tovan::conversation {

// Looks at the last character alone: "rate limited" gains a full stop, "Try again!" stays as it
// is, and an empty text becomes ".".
std::string with_full_stop(std::string_view text) {
  const bool ended = text.ends_with('.') || text.ends_with('!') || text.ends_with('?');
  return ended ? std::string(text) : std::string(text) + ".";
}

Message failure_message(ErrorContentKind kind, std::string text) {
  return Message::assistant().with_content(ErrorContent{kind, std::move(text)}).with_metadata(MessageMetadata::user_only());
}

// NetworkError has its own text but keeps the kind Other, so a reader of the kind can't tell it
// from an unclassified error.
Message provider_error_message(ProviderErrorClass error_class, std::string_view error_text) {
  std::string text;
  ErrorContentKind kind = ErrorContentKind::Other;
  switch (error_class) {
    case ProviderErrorClass::ContextLengthExceeded:
      text = fmt::format("{}\n\nThe conversation is too long for the model's context window.", error_text);
      kind = ErrorContentKind::ContextLengthExceeded;
      break;
    case ProviderErrorClass::NetworkError:
      text = fmt::format("{}\n\nPlease resend your message to try again.", error_text);
      break;
    default:
      // The error text is followed by a new paragraph here, so it is closed as a sentence first.
      // The two other cases insert it unchanged.
      text = fmt::format(
          "Ran into this error: {}\n\nPlease retry if you think this is a transient or recoverable error.",
          with_full_stop(error_text));
      // Authentication and exhausted credits share the general wording and differ only in the kind
      // stored with it.
      if (error_class == ProviderErrorClass::Authentication) {
        kind = ErrorContentKind::Authentication;
      } else if (error_class == ProviderErrorClass::CreditsExhausted) {
        kind = ErrorContentKind::CreditsExhausted;
      }
      break;
  }
  return failure_message(kind, std::move(text));
}

// Accepts an ErrorContent of any kind, but a system notification only when its type is
// CreditsExhausted. The view refers to text inside the item, so copy it if it must outlive the
// item or a change to it.
std::optional<std::string_view> reported_failure(const MessageContent& item) {
  if (const auto* error = std::get_if<ErrorContent>(&item)) return error->message;
  if (const auto* notice = std::get_if<SystemNotificationContent>(&item);
      notice && notice->notification_type == SystemNotificationType::CreditsExhausted) {
    return notice->msg;
  }
  return std::nullopt;
}

std::string request_timed_out_text() {
  // The three escaped bytes are the UTF-8 form of a dash. Keep the space after them, since a hex
  // digit placed there would be read as part of the last escape.
  return "Request timed out \xE2\x80\x94 check your network connection and try again.";
}

// A missing host and an empty one give the same general sentence, and the port is then ignored.
// Host "db" with port 8443 is shown as "db:8443"; without an explicit port only the host appears.
std::string could_not_connect_text(std::optional<std::string_view> host, std::optional<std::uint16_t> explicit_port) {
  if (!host || host->empty()) {
    return "Could not connect to the provider \xE2\x80\x94 check your network connection and try again.";
  }
  std::string target(*host);
  if (explicit_port) {
    target += ":" + std::to_string(*explicit_port);
  }
  return "Could not connect to " + target + " \xE2\x80\x94 check your network connection and try again.";
}

std::string send_failed_text() { return "Network error \xE2\x80\x94 check your network connection and try again."; }

// The result points at string literals, so it stays valid for the whole run. A code that isn't in
// the table, such as 299, gives the placeholder at the end and never an empty view.
std::string_view status_reason(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, std::string_view> reasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : reasons) {
    if (code == status) {
      return reason;
    }
  }
  return "<unknown status code>";
}

std::string url_without_secrets(std::string_view url) {
  std::string_view rest = url;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  // Both cuts come before the search for the path, so a "/" or "@" inside a query can't be
  // mistaken for part of the address.
  if (auto query = rest.find('?'); query != std::string_view::npos) {
    rest = rest.substr(0, query);
  }
  const size_t scheme = rest.find("://");
  if (scheme == std::string_view::npos) {
    return std::string(rest);
  }
  const size_t authority = scheme + 3;
  const size_t path = rest.find('/', authority);
  const std::string_view host_part = rest.substr(authority, path == std::string_view::npos ? std::string_view::npos : path - authority);
  // Only the part before the path is searched, so an "@" in the path survives. Taking the last "@"
  // removes a password that itself holds one.
  const size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) {
    return std::string(rest);
  }
  std::string out(rest.substr(0, authority));
  out += host_part.substr(at + 1);
  if (path != std::string_view::npos) {
    out += rest.substr(path);
  }
  return out;
}

std::string request_failed_text(RequestErrorClass error_class, std::optional<std::uint16_t> status,
                                std::optional<std::string_view> url) {
  static constexpr std::array<std::string_view, 7> classes = {"Request builder error", "Request error",
                                                              "Redirect error",        "HTTP status error",
                                                              "Request body error",    "Response decode error",
                                                              "Request error"};
  // The enum value is the index, so the order of RequestErrorClass must match this table and its
  // values must stay within 0 to 6.
  std::string text(classes[static_cast<size_t>(error_class)]);
  std::vector<std::string> details;
  if (error_class == RequestErrorClass::Status && status) {
    details.push_back(fmt::format("status: {} {}", *status, status_reason(*status)));
  }
  if (url) {
    details.push_back("url: " + url_without_secrets(*url));
  }
  if (details.empty()) {
    return text;
  }
  return fmt::format("{} ({})", text, fmt::join(details, ", "));
}

std::string json_execution_error_text(std::string_view message,
                                      std::optional<std::pair<std::uint32_t, std::uint32_t>> position) {
  std::string text = "serialize error: " + std::string(message);
  if (position) {
    text += fmt::format(" at line {} column {}", position->first, position->second);
  }
  return text;
}

}  // namespace tovan::conversation
