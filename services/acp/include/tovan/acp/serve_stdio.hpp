#pragma once
// The body of the `acp` command: one client served over standard input and output until
// it closes its side or sends "quit". While it runs, standard output carries the ACP
// messages only.

#include <memory>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>

namespace tovan::acp::server {

class MethodTable;

// `builtins`: the --with-builtin names; `enable_scheduler`: --enable-scheduler; `methods`:
// what the client is answered (none: the server's own methods alone).
async::Task<tovan::Result<void>> serve_stdio(std::vector<std::string> builtins, bool enable_scheduler,
                                             std::shared_ptr<const MethodTable> methods);

}  // namespace tovan::acp::server
