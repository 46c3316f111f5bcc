#pragma once
// Captures the log events of this test process: one recording layer installed as the
// process-wide subscriber on first use.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tovan/log/filter.hpp"
#include "tovan/log/layer.hpp"
#include "tovan/log/subscriber.hpp"

namespace tovan::testing {

class LogCapture : public log::Layer {
public:
  static LogCapture& get() {
    static std::shared_ptr<LogCapture> layer = [] {
      auto l = std::make_shared<LogCapture>();
      log::Subscriber::Builder b;
      b.add(l, log::Filter::parse("trace").value());
      (void)log::install_global(b.build());
      return l;
    }();
    return *layer;
  }

  // "WARN target message k=v ..." per event, then forgets them.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  void on_event(const log::Event& e, const log::Scope&) override {
    std::string line = fmt::format("{} {} {}", log::level_name(e.level), e.target, e.message);
    for (const auto& f : e.fields) {
      line += fmt::format(" {}={}", f.name, std::visit([](const auto& v) { return text(v); }, f.value));
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

private:
  static std::string text(const log::Empty&) { return "<empty>"; }
  static std::string text(const log::Debug& d) { return d.text; }
  static std::string text(const std::string& s) { return s; }
  template <class T>
  static std::string text(const T& v) {
    return fmt::format("{}", v);
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tovan::testing
