#pragma once
// An error of the HTTP client: what failed and for which URL.

#include <optional>
#include <string>

namespace tovan::http {

enum class HttpErrorKind {
  Builder,   // the request could not be built (bad header, bad URL)
  Timeout,   // the total time-out passed
  Connect,   // no connection could be made
  Request,   // sending the request or reading the head failed
  Redirect,  // too many redirects or a bad Location
  Status,
  Body,      // reading the body failed
  Decode,    // the body's content coding could not be decoded
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Request;
  std::string message;             // the library's own text
  std::optional<std::string> url;  // the request URL
  std::optional<int> status;

  // "error sending request for url (...): <message>" and similar.
  [[nodiscard]] std::string display() const;
  // The same without the URL, whose path may carry a token or key: for errors that reach
  // logs or users from requests to such endpoints.
  [[nodiscard]] std::string display_without_url() const;
};

}  // namespace tovan::http
