/*
 * Sends a provider log event to the common log first, then to the installed sink if there is one;
 * one mutex guards both replacing the sink and calling it.
 */
#include "tovan/provider/log_sink.hpp"

#include <mutex>
#include <utility>

#include "tovan/log/log.hpp"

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

log::Level to_level(LogLevel l) {
  switch (l) {
    case LogLevel::Trace: return log::Level::trace;
    case LogLevel::Debug: return log::Level::debug;
    case LogLevel::Info: return log::Level::info;
    case LogLevel::Warn: return log::Level::warn;
    case LogLevel::Error: return log::Level::error;
  }
  return log::Level::info;
}
}  // namespace

void set_log_sink(LogSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void log_event(LogLevel level, std::string_view target, std::string_view message) {
  log::event(log::Context{}, to_level(level), target, message);
  // The lock is held while the sink runs, so its calls never overlap; a sink must not call
  // log_event or set_log_sink itself, as the mutex is not recursive.
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(level, target, message);
  }
}

}  // namespace tovan::provider
