/*
 * Converts a handler's plain answer into a Beast response, moving the body and leaving keep-alive
 * and content length to be set afterwards, which frame_response does.
 */
#pragma once
// A proxy handler's answer as a Beast response.

#include <boost/beast/http.hpp>

#include "tovan/acp_http/app_proxy.hpp"

namespace tovan::acp_http::mcp_app_proxy {

// Takes the answer by value so that its body can be moved. set replaces an earlier field of the
// same name, so if a header name were repeated only its last value would be sent.
inline boost::beast::http::response<boost::beast::http::string_body> to_response(ProxyAnswer answer,
                                                                                  unsigned version) {
  boost::beast::http::response<boost::beast::http::string_body> res{
      static_cast<boost::beast::http::status>(answer.status), version};
  for (auto& [name, value] : answer.headers) res.set(name, value);
  res.body() = std::move(answer.body);
  return res;
}

}  // namespace tovan::acp_http::mcp_app_proxy
