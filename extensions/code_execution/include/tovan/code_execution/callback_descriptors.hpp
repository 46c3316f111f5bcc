#pragma once
// The other extensions' tools as the script engine's function descriptions, and the
// fingerprint of such a set, which ignores the order the extensions answered in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tovan/code_mode/function_descriptor.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::code_execution {

using code_mode::FunctionDescriptor;

// One descriptor per tool in list order, leaving out tools with an app interface and
// tools hidden from the model. A name with "__" is cut at its first one; otherwise the
// namespace is the owning extension named in the tool's metadata. No output schema is
// handed on.
[[nodiscard]] std::vector<FunctionDescriptor> callback_descriptors(const std::vector<mcp::Tool>& tools);

[[nodiscard]] std::uint64_t tool_set_fingerprint(const std::vector<FunctionDescriptor>& descriptors);

}  // namespace tovan::code_execution
