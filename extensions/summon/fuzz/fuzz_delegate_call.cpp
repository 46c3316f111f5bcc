// A delegate call's arguments as the model may write them: decoding may refuse them,
// never crash, and a call that passes its checks is one the handler can run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/json/json.hpp"
#include "tovan/summon/delegate_call.hpp"
#include "tovan/summon/summon_client.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)summon::is_task_id(text);
  auto value = json::parse(text);
  if (!value) return 0;
  auto call = summon::DelegateCall::decode(*value);
  if (!call) return 0;
  if (call->validate()) return 0;
  // What passes the checks names a task, keeps parameters to a source and takes a turn.
  if (!call->instructions && !call->source) std::abort();
  if (call->parameters && !call->source) std::abort();
  if (call->max_turns && *call->max_turns == 0) std::abort();
  (void)call->task_description();
  return 0;
}
