#pragma once
// Where a device-authorization sign-in shows its code. A sign-in started for an ACP
// client hands the code to the client instead of the terminal: the caller wraps the
// provider's `configure_oauth` in `with_device_code_sink`, and the flow, once it has a
// code, calls `report_device_code`. The sink belongs to that sign-in's work alone; other
// tasks, and the work outside the scope, see none.
//
//   co_await provider::with_device_code_sink(sink, provider->configure_oauth());
//   // inside the flow:
//   if (!provider::report_device_code(code)) { /* show it in the terminal */ }

#include <cstdint>
#include <functional>
#include <string>

#include <tovan/async/task_local.hpp>

namespace tovan::provider {

// Lifetime of a code whose authorization server sent none.
inline constexpr std::uint64_t kDefaultExpiresIn = 300;

struct DeviceCode {
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = kDefaultExpiresIn;  // seconds
};

using DeviceCodeSink = std::function<void(const DeviceCode&)>;

namespace detail {

struct SinkSlot {
  using value_type = DeviceCodeSink;
  static const DeviceCodeSink*& pointer();
};

}  // namespace detail

// Runs `work` with `sink` as the device-code sink of everything it calls.
template <class T>
async::Task<T> with_device_code_sink(DeviceCodeSink sink, async::Task<T> work) {
  return async::with_task_local<detail::SinkSlot>(std::move(sink), std::move(work));
}

// Hands the code to the enclosing sink; false when there is none (the flow then shows
// the code its own way).
bool report_device_code(const DeviceCode& code);

}  // namespace tovan::provider
