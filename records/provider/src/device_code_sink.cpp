/*
 * Passes a device code to the sink found through the task-local slot; false tells the caller that
 * no sink, or only an empty one, was there.
 */
#include "tovan/provider/device_code_sink.hpp"

namespace tovan::provider {

namespace detail {

const DeviceCodeSink*& SinkSlot::pointer() {
  thread_local const DeviceCodeSink* current = nullptr;
  return current;
}

}  // namespace detail

bool report_device_code(const DeviceCode& code) {
  const DeviceCodeSink* sink = async::task_local<detail::SinkSlot>();
  if (sink == nullptr || !*sink) return false;
  (*sink)(code);
  return true;
}

}  // namespace tovan::provider
