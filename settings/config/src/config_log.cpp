/*
 * Translates the store's log records into events of the process-wide log. The sink captures
 * nothing, so it can be copied and kept freely; each call maps the level and passes target,
 * message and fields on.
 */
#include "tovan/config/config_log.hpp"

#include "tovan/log/log.hpp"

namespace tovan::config {

namespace {

log::Level to_level(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return log::Level::debug;
    case LogLevel::Info: return log::Level::info;
    case LogLevel::Warn: return log::Level::warn;
  }
  // A level outside the enumeration is logged as info.
  return log::Level::info;
}

}  // namespace

// Into the process-wide structured log; the store's events carry at most a few fields.
LogSink default_log_sink() {
  return [](const LogRecord& r) {
    const log::Level level = to_level(r.level);
    const auto& f = r.fields;
    // A braced field list has its length fixed at compile time, so each field count needs its own
    // call.
    switch (f.size()) {
      case 0:
        log::event(log::Context{}, level, r.target, r.message);
        break;
      case 1:
        log::event(log::Context{}, level, r.target, r.message, {{f[0].first, f[0].second}});
        break;
      case 2:
        log::event(log::Context{}, level, r.target, r.message,
                   {{f[0].first, f[0].second}, {f[1].first, f[1].second}});
        break;
      default:
        log::event(log::Context{}, level, r.target, r.message,
                   {{f[0].first, f[0].second}, {f[1].first, f[1].second}, {f[2].first, f[2].second}});
        break;
    }
  };
}

}  // namespace tovan::config
