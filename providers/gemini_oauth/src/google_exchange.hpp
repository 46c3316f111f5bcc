#pragma once
// One request to a Google endpoint on the module's shared client, as sign-in, refresh and
// Code Assist set-up send theirs.

#include <string>
#include <string_view>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::gemini_oauth {

// The answer's body (at most the client's response limit), waiting up to 600 s; a status
// outside 2xx fails as "<failure> (<status>): <body>".
async::Task<Result<std::string>> google_exchange(http::HttpRequest request, std::string failure);

}  // namespace tovan::gemini_oauth
