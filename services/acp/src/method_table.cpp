/*
 * Maps method names to handlers and runs the one that was found. The rows are kept sorted by name,
 * because lookup is a binary search; both ways of filling the table sort it. A row carries one of
 * two handler shapes: a standard one takes the whole call and builds the full answer, while the
 * server's own kind takes a request and returns plain JSON, which is wrapped into a reply here.
 * Callers find a row first, then run a copy of it.
 */
#include "tovan/acp/method_table.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/log_target.hpp>
#include <tovan/acp/standard_methods.hpp>
#include <tovan/acp/steer.hpp>
#include <tovan/acp_protocol/params.hpp>
#include <tovan/log/log.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

// The table's helpers under a name of their own, as a unity batch joins this file to others.
namespace method_table {
namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
using Row = MethodRow;
template <class T>
using StandardHandler = async::Task<MethodAnswer> (*)(MethodCall, T);

// Returns a reference into the message, so the message must outlive it. The static empty value
// gives other kinds of message something to refer to.
const std::optional<Json>& params_of(const acp_protocol::Incoming& message) {
  static const std::optional<Json> none;
  if (const auto* r = std::get_if<acp_protocol::IncomingRequest>(&message)) return r->params;
  if (const auto* n = std::get_if<acp_protocol::IncomingNotification>(&message)) return n->params;
  return none;
}

// A standard method's params that do not decode answer the decoder's -32602.
template <class T, StandardHandler<T> F>
async::Task<MethodAnswer> run_standard(MethodCall call) {
  TOVAN_CO_TRY(auto request, acp_protocol::decode_params<T>(params_of(call.message)));
  // The handler gets its own copy of the call, while the decoded request is moved into it.
  auto task = F(call, std::move(request));
  co_return co_await std::move(task);
}

// The handler is a template argument, so each method gets its own run_standard with the same
// signature. That lets rows with different request types share one constexpr array.
template <class T, StandardHandler<T> F>
constexpr Row standard(std::string_view method, Taking taking = Taking::in_task) {
  return Row(method, taking, run_standard<T, F>);
}

// The server handle is taken by value, so the coroutine holds it for as long as steer works on the
// object behind it.
async::Task<Answer> steer_session(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<acp_protocol::SteerSessionRequest>(request.params));
  co_return co_await steer(*server, std::move(r));
}

namespace sm = standard_methods;

// Joined to the literal that follows: P "session/steer" gives "_tovan/unstable/session/steer". It
// is undefined after the table so that the short name does not reach other files of a unity batch.
#define P "_tovan/unstable/"

// The server's own methods: the standard ones, then steering a running turn.
constexpr Row kServerMethods[] = {
    // Standard: the handshake and "quit" are answered before the next message is read.
    standard<acp_protocol::InitializeRequest, sm::initialize>(acp_protocol::method::initialize, Taking::at_once),
    standard<acp_protocol::AuthenticateRequest, sm::authenticate>(acp_protocol::method::authenticate, Taking::at_once),
    Row("quit", Taking::at_once, sm::quit),
    standard<acp_protocol::CancelNotification, sm::session_cancel>(acp_protocol::method::session_cancel, Taking::notification),
    standard<acp_protocol::NewSessionRequest, sm::session_new>(acp_protocol::method::session_new),
    standard<acp_protocol::LoadSessionRequest, sm::session_load>(acp_protocol::method::session_load),
    standard<acp_protocol::PromptRequest, sm::session_prompt>(acp_protocol::method::session_prompt),
    standard<acp_protocol::SetSessionConfigOptionRequest, sm::session_set_config_option>(acp_protocol::method::session_set_config_option),
    standard<acp_protocol::SetSessionModeRequest, sm::session_set_mode>(acp_protocol::method::session_set_mode),
    standard<acp_protocol::ListSessionsRequest, sm::session_list>(acp_protocol::method::session_list),
    standard<acp_protocol::DeleteSessionRequest, sm::session_delete>(acp_protocol::method::session_delete),
    standard<acp_protocol::CloseSessionRequest, sm::session_close>(acp_protocol::method::session_close),
    standard<acp_protocol::ForkSessionRequest, sm::session_fork>(acp_protocol::method::session_fork),
    // Steering a running turn
    {P "session/steer", steer_session},
};

#undef P

// Must order names the same way as the comparison in find, or the binary search would miss rows.
bool by_name(const Row& a, const Row& b) { return a.method < b.method; }

}  // namespace
}  // namespace method_table

// The array above is grouped for reading, so it is sorted here. Its names must be distinct; the
// check for doubles is made in add.
MethodTable::MethodTable() {
  rows_.assign(std::begin(method_table::kServerMethods), std::end(method_table::kServerMethods));
  std::sort(rows_.begin(), rows_.end(), method_table::by_name);
}

// Works on a copy and replaces the rows only at the end, so a refused call adds none of them. A
// name given twice within the new rows is refused just like one already in the table.
tovan::Result<void> MethodTable::add(std::span<const MethodRow> rows) {
  std::vector<MethodRow> joined = rows_;
  joined.insert(joined.end(), rows.begin(), rows.end());
  std::sort(joined.begin(), joined.end(), method_table::by_name);
  // Equal names are neighbours after the sort, so comparing adjacent rows finds every double.
  auto twice = std::adjacent_find(joined.begin(), joined.end(),
                                  [](const MethodRow& a, const MethodRow& b) { return a.method == b.method; });
  if (twice != joined.end()) {
    return tovan::fail("Failed to add the method " + std::string(twice->method) + ": it is in the table already");
  }
  rows_ = std::move(joined);
  return {};
}

// The pointer refers into the table's own storage, so a later successful add makes it invalid.
const MethodRow* MethodTable::find(std::string_view method) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), method,
                             [](const MethodRow& row, std::string_view name) { return row.method < name; });
  // The search stops at the first name that is not smaller, which for an unknown method is a
  // different row: "qui" would stop at "quit". Hence the comparison.
  if (it == rows_.end() || it->method != method) return nullptr;
  return &*it;
}

// Built once, on first use, and const, so add cannot be called on it; a table with more methods
// has to be a separate MethodTable.
const SharedMethodTable& server_methods() {
  static const SharedMethodTable table = std::make_shared<const MethodTable>();
  return table;
}

// Both arguments are taken by value so that they live in the coroutine while the handler runs;
// request below refers into call.
async::Task<MethodAnswer> run_method(MethodRow row, MethodCall call) {
  if (row.handler) {
    auto task = row.handler(call);
    co_return co_await std::move(task);
  }
  // std::get throws for anything but a request, so a row without a standard handler must not be
  // run for a notification.
  const auto& request = std::get<acp_protocol::IncomingRequest>(call.message);
  auto task = row.own(request, call.server);
  std::expected<Json, acp_protocol::Error> answer = co_await std::move(task);
  // Failures of the server's own methods are logged here; the standard branch above returns its
  // answer without logging.
  if (!answer) {
    log::error(kCustomDispatchLogTarget, "ACP custom request failed",
               {{"method", request.method}, {"error", answer.error().display()}});
    co_return std::unexpected(std::move(answer.error()));
  }
  co_return Reply{.result = std::move(*answer)};
}

// Logs an unknown method with the same text and fields as a failed one, so both show up in the
// same search.
acp_protocol::Error method_not_found_for(std::string_view method) {
  acp_protocol::Error error = acp_protocol::method_not_found();
  log::error(kCustomDispatchLogTarget, "ACP custom request failed", {{"method", method}, {"error", error.display()}});
  return error;
}

}  // namespace tovan::acp::server
