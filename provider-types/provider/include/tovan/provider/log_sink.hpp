#pragma once
// Where the provider libraries send their log events. Until the structured log is wired
// in, a process installs one sink; without a sink events are dropped. Tests install a
// recording sink to check the texts.

#include <functional>
#include <string>
#include <string_view>

namespace tovan::provider {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty sink drops events. Not meant to race with logging calls.
void set_log_sink(LogSink sink);
void log_event(LogLevel level, std::string_view target, std::string_view message);

}  // namespace tovan::provider
