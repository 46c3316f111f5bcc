/*
 * Records log events as lines of text and closed spans as structures, for tests to take out later.
 * The first get() installs the layer for the whole process, so a test must call it before running
 * the code it observes. Logging threads append to the two lists, and the take methods empty them,
 * under one mutex.
 */
#include "tovan/log_capture/log_capture.hpp"

#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "tovan/log/filter.hpp"
#include "tovan/log/subscriber.hpp"

namespace tovan::log_capture {
namespace {

std::string text(const log::Empty&) { return "<empty>"; }
std::string text(const log::Debug& d) { return d.text; }
std::string text(const std::string& s) { return s; }
// Takes the value types without an overload of their own; for an exact match the plain functions
// above win over the template.
template <class T>
std::string text(const T& v) {
  return fmt::format("{}", v);
}

}  // namespace

LogCapture& LogCapture::get() {
  static std::shared_ptr<LogCapture> layer = [] {
    auto l = std::make_shared<LogCapture>();
    log::Subscriber::Builder b;
    b.add(l, log::Filter::parse("trace").value());
    (void)log::install_global(b.build());
    return l;
  }();
  return *layer;
}

std::vector<std::string> LogCapture::take() {
  std::lock_guard lock(mutex_);
  // Copying out and clearing happen under one lock, so an event lands either in this result or in
  // the next.
  return std::exchange(lines_, {});
}

std::vector<std::string> LogCapture::take_warnings() {
  std::vector<std::string> out;
  // take() does the locking; holding mutex_ here as well would deadlock, since std::mutex is not
  // recursive.
  for (auto& line : take()) {
    if (line.starts_with("WARN ") || line.starts_with("ERROR ")) out.push_back(std::move(line));
  }
  return out;
}

std::optional<std::string> CapturedSpan::field(std::string_view wanted) const {
  for (const auto& [name, value] : fields) {
    // With a repeated name, the first recorded value is returned.
    if (name == wanted) {
      return value;
    }
  }
  return std::nullopt;
}

std::vector<CapturedSpan> LogCapture::take_spans() {
  std::lock_guard lock(mutex_);
  return std::exchange(spans_, {});
}

void LogCapture::on_close(const log::SpanRecord& span) {
  CapturedSpan captured{span.name(), span.target(), span.parent() ? span.parent()->name() : std::string(), {}};
  span.visit_recorded([&](const std::string& name, const log::Value& value) {
    captured.fields.emplace_back(name, std::visit([](const auto& v) { return text(v); }, value));
  });
  // Locked only after the span has been turned into text, which keeps other logging threads from
  // waiting on the formatting.
  std::lock_guard lock(mutex_);
  spans_.push_back(std::move(captured));
}

void LogCapture::on_event(const log::Event& e, const log::Scope&) {
  std::string line = fmt::format("{} {} {}", log::level_name(e.level), e.target, e.message);
  for (const auto& f : e.fields) {
    line += fmt::format(" {}={}", f.name, std::visit([](const auto& v) { return text(v); }, f.value));
  }
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

}  // namespace tovan::log_capture
