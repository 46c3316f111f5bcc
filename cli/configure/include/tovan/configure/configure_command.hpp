#pragma once
// The `configure` command over the process-wide configuration and the terminal.

#include <boost/asio/awaitable.hpp>

#include <tovan/base/error.hpp>

namespace tovan::configure {

[[nodiscard]] boost::asio::awaitable<Result<void>> run_configure_command();

}  // namespace tovan::configure
