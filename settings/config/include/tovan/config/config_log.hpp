#pragma once
// The log events of the configuration store go through one sink, so that tests can watch
// them and the program can route them into its structured log.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tovan::config {

enum class LogLevel { Debug, Info, Warn };

struct LogRecord {
  LogLevel level;
  std::string target;  // e.g. "tovan::config::base"
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

using LogSink = std::function<void(const LogRecord&)>;

// The sink a store gets when none is given: the process-wide structured log.
[[nodiscard]] LogSink default_log_sink();

}  // namespace tovan::config
