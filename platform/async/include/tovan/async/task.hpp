#pragma once
// The coroutine type of every asynchronous operation, under its one name. Only the
// awaitable header is pulled in, so a header that declares coroutines stays light.

#include <boost/asio/awaitable.hpp>

namespace tovan::async {

template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace tovan::async
