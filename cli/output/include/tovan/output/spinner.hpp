#pragma once
// A one-line spinner on standard output: a frame and a message, redrawn every 100
// milliseconds by its own thread until it is stopped.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tovan::output {

class Spinner {
public:
  explicit Spinner(std::string message);
  // Stops the redrawing; the line stays as it was last drawn.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  void set_message(std::string message);
  [[nodiscard]] std::string message() const;
  // Stops the redrawing and clears the line, so later output starts where it stood.
  void finish_and_clear();

  // Whether new spinners redraw on their own thread; off, they draw only when started
  // and when their message changes (tests use that to stay deterministic).
  static void set_ticking(bool on);

private:
  void draw();
  void stop();
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string message_;
  std::size_t frame_ = 0;
  bool stopping_ = false;
  bool ticking_ = true;
  std::thread thread_;
};

}  // namespace tovan::output
