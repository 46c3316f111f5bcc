#pragma once
// The last touches of an answer before it is written, shared by the serve port and the
// app-guest port.

#include <boost/beast/http.hpp>

namespace tovan::acp_http {

// Keep-alive as the request asked and the payload's length set; an answer to HEAD keeps
// the length of the body it leaves out.
inline void frame_response(boost::beast::http::response<boost::beast::http::string_body>& res,
                           const boost::beast::http::request<boost::beast::http::string_body>& req) {
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  if (req.method() == boost::beast::http::verb::head) {
    const auto length = res.body().size();
    res.body().clear();
    res.content_length(length);
  }
}

}  // namespace tovan::acp_http
