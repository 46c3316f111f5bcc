/*
 * Shows an animated one-line spinner with a message. A background thread advances the frame every
 * 100 ms, while mutex_ guards the message, the frame and the stop flag that it shares with the
 * callers.
 */
#include "tovan/output/spinner.hpp"

#include <array>
#include <chrono>
#include <ostream>

#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"

namespace tovan::output {
namespace {

constexpr std::array<std::string_view, 10> kFrames{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
std::atomic<bool> g_ticking{true};

}  // namespace

void Spinner::set_ticking(bool on) { g_ticking.store(on); }

// Ticking is read once here, so set_ticking affects just the spinners made afterwards. The first
// frame is drawn before the thread exists.
Spinner::Spinner(std::string message) : message_(std::move(message)), ticking_(g_ticking.load()) {
  {
    std::lock_guard lock(mutex_);
    draw();
  }
  if (ticking_) thread_ = std::thread([this] { run(); });
}

Spinner::~Spinner() { stop(); }

void Spinner::set_message(std::string message) {
  std::lock_guard lock(mutex_);
  message_ = std::move(message);
  // After a stop nothing may be drawn, or the message would reappear on a line already cleared.
  if (!stopping_) draw();
}

std::string Spinner::message() const {
  std::lock_guard lock(mutex_);
  return message_;
}

void Spinner::finish_and_clear() {
  stop();
  auto& out = *console().out;
  out << "\r\x1b[2K";
  out.flush();
}

// The caller must hold mutex_.
void Spinner::draw() {
  auto& out = *console().out;
  out << "\r\x1b[2K" << out_style(kFrames[frame_ % kFrames.size()], Style::Green) << ' ' << message_;
  out.flush();
}

void Spinner::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The lock is released first: run needs it to wake and return, so joining while holding it would
  // deadlock. A second stop finds no thread to join.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Spinner::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
    ++frame_;
    draw();
  }
}

}  // namespace tovan::output
