#include "tovan/loopback/browse.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tovan::loopback {

namespace bhttp = boost::beast::http;

BrowsedPage browse(std::uint16_t port, const std::string& target, std::string_view method) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  const bhttp::verb verb = bhttp::string_to_verb(method);
  bhttp::request<bhttp::empty_body> req(verb, target, 11);
  req.set(bhttp::field::host, "127.0.0.1");
  bhttp::write(socket, req);
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // An answer to HEAD may announce a length with no body behind it; without this the read would
  // wait for bytes that never come.
  if (verb == bhttp::verb::head) parser.skip(true);
  bhttp::read(socket, buffer, parser);
  auto res = parser.release();
  BrowsedPage page{static_cast<int>(res.result_int()), std::nullopt, res.body()};
  if (res.count(bhttp::field::content_type) > 0) page.content_type = std::string(res[bhttp::field::content_type]);
  return page;
}

}  // namespace tovan::loopback
