#pragma once
// The provider libraries' log calls. Events go to the structured log; a test can also
// install a sink to check the texts.

#include <functional>
#include <string>
#include <string_view>

namespace tovan::provider {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Replaces the extra sink; an empty sink removes it. Not meant to race with logging calls.
void set_log_sink(LogSink sink);
void log_event(LogLevel level, std::string_view target, std::string_view message);

}  // namespace tovan::provider
