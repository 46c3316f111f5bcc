#pragma once
// The awaitable every asynchronous provider operation returns. Only the awaitable
// header is pulled in here; the I/O objects stay in the sources.

#include <boost/asio/awaitable.hpp>

namespace tovan::provider {

template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace tovan::provider
