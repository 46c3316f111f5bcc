#pragma once
// Every method a server answers as rows of one table: the name, how the message is taken
// and the handler. The table starts with the server's own rows (the standard methods and
// steering a running turn); the program's further methods ("_tovan/unstable/...") are
// added by whoever builds the server. The router (dispatch.hpp) looks a message's method
// up in its server's table; a name no row holds is "Method not found".

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/base/error.hpp>

namespace tovan::acp::server {

// What a handler makes of a request. The router sends `update_first` as a
// "session/update" before the answer (a connection that cannot send it gets no answer
// either), then the answer, then runs `after` once the client has the answer (also
// when it could not be sent, with `after_even_unsent`).
struct Reply {
  Json result = Json::object();
  std::optional<Json> update_first;
  std::optional<async::Task<void>> after;
  bool after_even_unsent = false;
};
using MethodAnswer = std::expected<Reply, acp_protocol::Error>;

// What a handler is given; it lives as long as the handler runs.
struct MethodCall {
  const acp_protocol::Incoming& message;  // a request, or a notification for a notification row
  const acp_protocol::ConnectionHandle& connection;
  const SharedServerState& server;
  const std::optional<async::CancellationSource>& quit;  // standard input and output only
};

enum class Taking {
  at_once,       // answered before the next message is read
  in_task,       // answered from a task of its own, so later messages are read meanwhile
  notification,  // never answered
};

// A standard method's handler, on the whole call.
using MethodHandler = async::Task<MethodAnswer> (*)(MethodCall);
// One of the program's own, on the request as it came, answered in a task with its
// result.
using OwnMethodHandler = async::Task<std::expected<Json, acp_protocol::Error>> (*)(const acp_protocol::IncomingRequest&, SharedServerState);

struct MethodRow {
  std::string_view method;
  Taking taking = Taking::in_task;
  MethodHandler handler = nullptr;  // set for a standard method
  OwnMethodHandler own = nullptr;   // set for one of the program's own

  constexpr MethodRow() = default;
  constexpr MethodRow(std::string_view name, Taking how, MethodHandler h) : method(name), taking(how), handler(h) {}
  constexpr MethodRow(std::string_view name, OwnMethodHandler h) : method(name), own(h) {}
};

// The rows by name.
class MethodTable {
public:
  // The server's own rows.
  MethodTable();
  // Adds the rows; a name the table or the rows hold twice is refused whole
  // ("Failed to add the method <name>: it is in the table already").
  tovan::Result<void> add(std::span<const MethodRow> rows);
  // The row of `method`, matched whole and exactly; none for a name no row holds.
  [[nodiscard]] const MethodRow* find(std::string_view method) const;
  [[nodiscard]] std::size_t size() const { return rows_.size(); }

private:
  std::vector<MethodRow> rows_;  // sorted by name
};
using SharedMethodTable = std::shared_ptr<const MethodTable>;

// A table of the server's own rows alone, made once.
[[nodiscard]] const SharedMethodTable& server_methods();

// Runs the row's handler on the call; an own method's failure is logged.
async::Task<MethodAnswer> run_method(MethodRow row, MethodCall call);

// "Method not found" for `method`, logged as the failed request it is.
[[nodiscard]] acp_protocol::Error method_not_found_for(std::string_view method);

}  // namespace tovan::acp::server
