/*
 * Keeps a single log sink behind a mutex and drops events while none is set.
 */
#include "tovan/provider/log_sink.hpp"

#include <mutex>
#include <utility>

namespace tovan::provider {

namespace {
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void set_log_sink(LogSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void log_event(LogLevel level, std::string_view target, std::string_view message) {
  // The lock is held during the call, so sink calls never overlap; a sink must not log or replace
  // the sink itself.
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(level, target, message);
  }
}

}  // namespace tovan::provider
