#pragma once
// JSON text output. Compact: no white space at all. Pretty: one entry per line, two spaces
// per level, ": " after a key. Keys keep their stored order; "/" is not escaped and
// non-ASCII text is written as UTF-8; a float is written as the shortest text that reads
// back as the same number, with ".0" kept for whole numbers; a non-finite float is null.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/json/document.hpp"

namespace tovan::json {

enum class Layout { compact, pretty };

[[nodiscard]] std::string write(const Json& value, Layout layout = Layout::compact);
void write(std::string& out, const Json& value, Layout layout = Layout::compact);

// Shortest round-trip text of a 64-bit float: "1.0", "0.1", "1e100", "-2.5e-7".
[[nodiscard]] std::string format_f64(double value);
// Shortest round-trip text of a 32-bit float, read as a 32-bit float: 0.1f gives "0.1".
[[nodiscard]] std::string format_f32(float value);
// A 32-bit float as a JSON value: widened to 64 bits (0.7f holds 0.699999988079071),
// null when not finite.
[[nodiscard]] Json widened_f32(float value);
// A 32-bit float as the JSON value that writes as its shortest single-precision text
// (0.7f gives 0.7), null when not finite.
[[nodiscard]] Json shortest_f32(float value);
// A 64-bit float as a JSON value, null when not finite.
[[nodiscard]] Json f64_value(double value);

// Appends `text` as a quoted JSON string. Bytes that are not UTF-8 become U+FFFD, so the
// output is always valid JSON.
void append_quoted(std::string& out, std::string_view text);

// Stands where a std::string takes written text, and only counts it: a text's length is
// then sized by the very code that writes it.
class ByteCount {
public:
  void push_back(char /*c*/) { ++size_; }
  void append(const char* /*data*/, std::size_t n) { size_ += n; }
  ByteCount& operator+=(std::string_view text) {
    size_ += text.size();
    return *this;
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  void resize(std::size_t n) { size_ = n; }

private:
  std::size_t size_ = 0;
};

// Appends `text` escaped as the inside of a JSON string (no quotes) when it is valid UTF-8,
// in the one scan that checks it. False at the first byte that is not: `out` then holds a
// part of it, which the caller cuts back to write the text another way.
template <class Out>
bool append_escaped_utf8(Out& out, std::string_view text);
extern template bool append_escaped_utf8<std::string>(std::string&, std::string_view);
extern template bool append_escaped_utf8<ByteCount>(ByteCount&, std::string_view);

// Writes JSON text piece by piece, for encoders that produce text without building a
// value first.
class Writer {
public:
  explicit Writer(std::string& out, Layout layout = Layout::compact) : out_(out), layout_(layout) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view key);
  Writer& string(std::string_view text);
  Writer& boolean(bool b);
  Writer& null();
  Writer& integer(std::int64_t n);
  Writer& unsigned_integer(std::uint64_t n);
  Writer& f64(double x);
  // A 32-bit float in its shortest single-precision text.
  Writer& f32(float x);
  Writer& value(const Json& v);

private:
  void before_value();
  void open(char bracket, bool object);
  void close(char bracket);
  void newline(std::size_t depth);

  std::string& out_;
  Layout layout_;
  struct Level {
    bool object;
    bool empty;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
};

}  // namespace tovan::json
