#pragma once
// The one thread that moves the bytes of every transfer between the sockets and the
// bodies their readers take.

#include "tovan/async/task.hpp"

namespace tovan::http {

// Returns once that thread has gone over every transfer from its start after the call:
// whatever a socket held at the call is then in its transfer's body (BodyReader::received).
async::Task<void> after_transfers_read();

}  // namespace tovan::http
