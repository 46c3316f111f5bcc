#pragma once
// The program's own methods ("_tovan/unstable/..."), grouped by subject, as rows of the
// server's method table. Whoever builds a server adds them to its table; the server
// itself knows only its own rows.

#include <tovan/acp/method_table.hpp>
#include <tovan/base/error.hpp>

namespace tovan::acp_methods {

// Adds every row to `table`; fails only when a name stands there already.
tovan::Result<void> register_methods(acp::server::MethodTable& table);

// A table of the server's own rows and these: what the program serves.
tovan::Result<acp::server::SharedMethodTable> program_methods();

}  // namespace tovan::acp_methods
