/*
 * Turns an HttpError into readable text: a fixed phrase for its kind, then the URL if one is set,
 * then the message if it is not empty. display_without_url builds the same text without the URL
 * part.
 */
#include "tovan/http/http_error.hpp"

namespace tovan::http {

namespace {

const char* kind_text(HttpErrorKind kind) {
  // Stays in place when the kind matches no case, so the result is a usable phrase and never null.
  const char* what = "error";
  switch (kind) {
    case HttpErrorKind::Builder: what = "builder error"; break;
    case HttpErrorKind::Timeout: what = "operation timed out"; break;
    case HttpErrorKind::Connect: what = "error trying to connect"; break;
    case HttpErrorKind::Request: what = "error sending request"; break;
    case HttpErrorKind::Redirect: what = "error following redirect"; break;
    case HttpErrorKind::Status: what = "HTTP status error"; break;
    case HttpErrorKind::Body: what = "error reading response body"; break;
    case HttpErrorKind::Decode: what = "error decoding response body"; break;
  }
  return what;
}

}  // namespace

std::string HttpError::display() const {
  std::string out = kind_text(kind);
  if (url) out += " for url (" + *url + ")";
  if (!message.empty()) out += ": " + message;
  return out;
}

std::string HttpError::display_without_url() const {
  std::string out = kind_text(kind);
  if (!message.empty()) out += ": " + message;
  return out;
}

}  // namespace tovan::http
