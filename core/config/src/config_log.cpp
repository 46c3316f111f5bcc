#include "tovan/config/config_log.hpp"

namespace tovan::config {

// Events are dropped until the structured log offers an emitting call; this is the one
// place to connect it.
LogSink default_log_sink() {
  return [](const LogRecord&) {};
}

}  // namespace tovan::config
