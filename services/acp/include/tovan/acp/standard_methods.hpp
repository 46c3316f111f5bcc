#pragma once
// The handlers of the standard ACP methods, each on its decoded request; rows of the
// method table (method_table.hpp).

#include <tovan/acp/method_table.hpp>
#include <tovan/acp_protocol/initialize.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>
#include <tovan/acp_protocol/session_records.hpp>

namespace tovan::acp::server::standard_methods {

async::Task<MethodAnswer> initialize(MethodCall call, acp_protocol::InitializeRequest request);
async::Task<MethodAnswer> authenticate(MethodCall call, acp_protocol::AuthenticateRequest request);
// A notification: cancels the session's running turn, if any.
async::Task<MethodAnswer> session_cancel(MethodCall call, acp_protocol::CancelNotification request);
// New, load and fork send the session's setup notifications after their answer.
async::Task<MethodAnswer> session_new(MethodCall call, acp_protocol::NewSessionRequest request);
async::Task<MethodAnswer> session_load(MethodCall call, acp_protocol::LoadSessionRequest request);
async::Task<MethodAnswer> session_fork(MethodCall call, acp_protocol::ForkSessionRequest request);
// The turn runs in its own task, so cancels, permission answers and other sessions'
// requests are still routed while it streams.
async::Task<MethodAnswer> session_prompt(MethodCall call, acp_protocol::PromptRequest request);
// The client hears of the new mode, or the new options, before the answer.
async::Task<MethodAnswer> session_set_mode(MethodCall call, acp_protocol::SetSessionModeRequest request);
async::Task<MethodAnswer> session_set_config_option(MethodCall call, acp_protocol::SetSessionConfigOptionRequest request);
async::Task<MethodAnswer> session_list(MethodCall call, acp_protocol::ListSessionsRequest request);
async::Task<MethodAnswer> session_delete(MethodCall call, acp_protocol::DeleteSessionRequest request);
async::Task<MethodAnswer> session_close(MethodCall call, acp_protocol::CloseSessionRequest request);
// "quit" over standard input and output: answered, then the connection's quit token is
// cancelled. Elsewhere it is "Method not found".
async::Task<MethodAnswer> quit(MethodCall call);

}  // namespace tovan::acp::server::standard_methods
