#pragma once
// Captures the log events of this test process: one recording layer installed as the
// process-wide subscriber on first use.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/log/layer.hpp"

namespace tovan::log_capture {

// A span as it was when it closed: its recorded fields as text, in declared order.
struct CapturedSpan {
  std::string name;
  std::string target;
  std::string parent;  // the enclosing span's name; empty at the top
  std::vector<std::pair<std::string, std::string>> fields;

  // The recorded value of a field; none when it stayed empty or was never declared.
  [[nodiscard]] std::optional<std::string> field(std::string_view name) const;
};

class LogCapture : public log::Layer {
public:
  static LogCapture& get();

  // "WARN target message k=v ..." per event, then forgets them.
  std::vector<std::string> take();
  // The same of the warnings and errors only; the other events are forgotten too.
  std::vector<std::string> take_warnings();

  // The spans closed since the last take, in closing order.
  std::vector<CapturedSpan> take_spans();

  void on_event(const log::Event& e, const log::Scope&) override;
  void on_close(const log::SpanRecord& span) override;

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<CapturedSpan> spans_;
};

}  // namespace tovan::log_capture
