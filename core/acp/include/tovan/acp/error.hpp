#pragma once
// ACP speaks JSON-RPC 2.0, so its error answers are JSON-RPC error objects.

#include "tovan/mcp_protocol/json_rpc.hpp"

namespace tovan::acp {

using Error = mcp::ErrorObject;

}  // namespace tovan::acp
