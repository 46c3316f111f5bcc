#pragma once
// JSON text whose long strings stay where they lie until it is read: short parts are
// written at once, a long string is kept as its pieces and escaped a stretch at a time as
// the reader comes to it. A request body made this way holds a large prompt once, in the
// message it came from, and never again as the body's text.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/json/writer.hpp"

namespace tovan::provider {

class PiecedJson {
public:
  // Strings up to this long are escaped at once: only long ones are worth keeping in place.
  static constexpr std::size_t kInline = 4096;

  void push_back(char c) { text_tail().push_back(c); }
  PiecedJson& operator+=(std::string_view text) {
    text_tail().append(text);
    return *this;
  }
  // The pieces joined, as one JSON string, byte for byte as `append_json_string` writes
  // it. A long string is read where its pieces lie: they must outlive every reading.
  void append_string(std::span<const std::string_view> pieces);

  [[nodiscard]] bool empty() const {
    return segments_.empty() || (segments_.size() == 1 && !segments_.front().quoted && segments_.front().text.empty());
  }
  // Empty again, keeping the room of its first text: a body written a part at a time into
  // one PiecedJson grows its text once, not once per part.
  void clear();

private:
  friend class PiecedJsonReader;
  // Text written as it is, then (when `quoted`) the string of `pieces`.
  struct Segment {
    std::string text;
    std::vector<std::string_view> pieces;
    bool quoted = false;
  };
  std::string& text_tail();

  std::vector<Segment> segments_;
};

// Reads a PiecedJson's text from its start, escaping each long string in stretches of
// about `stretch` bytes of its raw text.
class PiecedJsonReader {
public:
  static constexpr std::size_t kStretch = std::size_t{64} * 1024;

  explicit PiecedJsonReader(const PiecedJson& json, std::size_t stretch = kStretch)
      : json_(&json), stretch_(stretch == 0 ? 1 : stretch) {}

  // Up to `room` next bytes at `out`; fewer only at the end, 0 once all is read.
  std::size_t read(char* out, std::size_t room);

private:
  enum class Stage { text, open, inside };
  // The next bytes to hand out into `block_`; false at the end.
  bool refill();
  void escape_stretch(const PiecedJson::Segment& segment);
  // Whether any of the string's raw text is left to read.
  bool more_of(const PiecedJson::Segment& segment);

  const PiecedJson* json_;
  std::size_t stretch_;
  std::size_t segment_ = 0;
  Stage stage_ = Stage::text;
  std::size_t piece_ = 0;     // where the string's raw text is read next
  std::size_t in_piece_ = 0;
  std::string raw_;
  std::string escaped_;
  std::string_view block_;
};

// The length of the text a PiecedJson written with the same calls reads as, counted by the
// same escaping (a long string in the same stretches) without writing it.
class PiecedJsonCount {
public:
  explicit PiecedJsonCount(std::size_t stretch = PiecedJsonReader::kStretch) : stretch_(stretch == 0 ? 1 : stretch) {}

  void push_back(char c) { count_.push_back(c); }
  PiecedJsonCount& operator+=(std::string_view text) {
    count_ += text;
    return *this;
  }
  void append_string(std::span<const std::string_view> pieces);

  [[nodiscard]] std::size_t size() const { return count_.size(); }

private:
  json::ByteCount count_;
  std::size_t stretch_;
  std::string raw_;
};

}  // namespace tovan::provider
