/*
 * Each entry's writer appends finished lines to the shared logger, where tests read them, so the
 * logger must outlive its writers.
 */
#pragma once
// A request log kept in memory, whose writes fail with "disk full" once `fail_after`
// lines are written.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/provider/request_log.hpp"

namespace tovan::openai_compatible::testing {

struct MemoryLog final : provider::RequestLogger {
  struct Writer final : provider::RequestLogWriter {
    explicit Writer(MemoryLog* o) : owner(o) {}
    // Finishes a line: text begun by `write_part` comes first, then the pieces. A refused write
    // changes nothing.
    std::expected<void, std::string> write_pieces(std::span<const std::string_view> pieces) override {
      if (full()) return std::unexpected(std::string("disk full"));
      std::string line = std::move(started);
      // A moved-from string has no specified content, so it is emptied before the next line.
      started.clear();
      for (auto piece : pieces) line += piece;
      owner->lines.push_back(std::move(line));
      return {};
    }
    // A part does not count towards `fail_after` until its line is finished.
    std::expected<void, std::string> write_part(std::string_view part) override {
      if (full()) return std::unexpected(std::string("disk full"));
      started += part;
      return {};
    }
    // Without a limit this is never full; with 1, the first line passes and the next write fails.
    [[nodiscard]] bool full() const { return owner->fail_after && owner->lines.size() >= *owner->fail_after; }
    MemoryLog* owner;
    std::string started;
  };
  std::expected<std::unique_ptr<provider::RequestLogWriter>, std::string> new_entry() override {
    return std::make_unique<Writer>(this);
  }
  std::vector<std::string> lines;
  std::optional<std::size_t> fail_after;
};

}  // namespace tovan::openai_compatible::testing
