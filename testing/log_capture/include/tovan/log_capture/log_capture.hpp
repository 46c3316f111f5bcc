#pragma once
// Captures the log events of this test process: one recording layer installed as the
// process-wide subscriber on first use.

#include <mutex>
#include <string>
#include <vector>

#include "tovan/log/layer.hpp"

namespace tovan::testing {

class LogCapture : public log::Layer {
public:
  static LogCapture& get();

  // "WARN target message k=v ..." per event, then forgets them.
  std::vector<std::string> take();

  void on_event(const log::Event& e, const log::Scope&) override;

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tovan::testing
