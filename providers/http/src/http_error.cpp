/*
 * Renders an HTTP client error as one line of text: a fixed phrase for its kind, then the URL and
 * the detail message where present.
 */
#include "tovan/http/http_error.hpp"

namespace tovan::http {

std::string HttpError::display() const {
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
  std::string out = what;
  // A timeout with URL "u" and message "m" reads "operation timed out for url (u): m".
  if (url) out += " for url (" + *url + ")";
  if (!message.empty()) out += ": " + message;
  return out;
}

}  // namespace tovan::http
