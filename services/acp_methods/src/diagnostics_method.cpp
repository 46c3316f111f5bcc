/*
 * Answers a request for a diagnostics report on one session. The params are decoded into a session
 * id and a level, the report is generated from the server's session manager, and the result is
 * returned as Json under "report".
 */
#include "tovan/acp_methods/diagnostics_method.hpp"

#include <array>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/json/variant.hpp>
#include <tovan/session/diagnostics.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::diagnostics_method {

namespace {

namespace report = tovan::session::diagnostics;

// The position of a name selects the enum value, so this order must match that of
// DiagnosticsLevel.
constexpr std::array<std::string_view, 2> kLevels{"summary", "full"};

struct DiagnosticsGetRequest {
  std::string session_id;
  report::DiagnosticsLevel level = report::DiagnosticsLevel::summary;
  static json::Result<DiagnosticsGetRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct DiagnosticsGetRequest", acp_protocol::kCustomRecord);
    DiagnosticsGetRequest out;
    out.session_id = r.required<std::string>("sessionId");
    // A missing level means the summary, so the full report has to be asked for.
    out.level = r.defaulted("level", report::DiagnosticsLevel::summary,
                            json::enum_reader<report::DiagnosticsLevel>(kLevels));
    return r.finish(std::move(out));
  }
};

}  // namespace

async::Task<std::expected<Json, acp_protocol::Error>> diagnostics_get(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto params, decode_custom_params<DiagnosticsGetRequest>(request.params));
  auto made = co_await report::generate_diagnostics(*server->session_manager, std::move(params.session_id),
                                                    params.level);
  // A failed report is answered as an internal error that carries the generator's message.
  if (!made) co_return std::unexpected(acp_protocol::internal_error(Json(made.error().message)));
  co_return Json{{"report", report::to_json(*made)}};
}

}  // namespace tovan::acp_methods::diagnostics_method
