#pragma once
// The JSON-lines file layer: one object per event, keys in the order "timestamp" (UTC,
// six fractional digits, Z), "level", "fields" (the message first), "target", and inside
// admitted spans "span" (the innermost) and "spans" (outermost first). Each line goes to
// the file in one append write, so lines of concurrent threads never mix.

#include <filesystem>
#include <memory>
#include <string>

#include "tovan/base/error.hpp"
#include "tovan/log/layer.hpp"

namespace tovan::log {

class FileLayer final : public Layer {
public:
  // Opens (creating when missing) the file for appending.
  static Result<std::shared_ptr<FileLayer>> open(const std::filesystem::path& path);

  // Takes ownership of a descriptor opened for appending.
  explicit FileLayer(int fd) : fd_(fd) {}
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;
  ~FileLayer() override;

  void on_event(const Event& event, const Scope& scope) override;

  // The line for an event, line break included.
  [[nodiscard]] static std::string format_line(const Event& event, const Scope& scope);

private:
  int fd_;
};

}  // namespace tovan::log
