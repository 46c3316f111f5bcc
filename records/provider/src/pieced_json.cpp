/*
 * Holds JSON text in segments where long strings stay as views of the caller's memory and are
 * escaped only while being read, a stretch at a time. PiecedJson collects the segments,
 * PiecedJsonReader turns them into bytes, and PiecedJsonCount measures strings by the same split
 * without keeping the output. Since long strings are not copied, their bytes must stay alive and
 * unchanged until reading is over.
 */
#include "tovan/provider/pieced_json.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "tovan/provider/compact_taken.hpp"

namespace tovan::provider {

namespace {

bool continues_sequence(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where a long string's raw text is read next.
struct StretchAt {
  std::size_t piece = 0;
  std::size_t in_piece = 0;
};

// Afterwards the position is either on a readable byte or past the last piece. Empty pieces are
// stepped over as well, and next_stretch() depends on this when it indexes a piece.
void skip_spent(std::span<const std::string_view> pieces, StretchAt& at) {
  while (at.piece < pieces.size() && at.in_piece == pieces[at.piece].size()) {
    ++at.piece;
    at.in_piece = 0;
  }
}

// The next stretch of the raw text into `raw`, about `stretch` bytes. A stretch is cut
// only before a byte that starts a character (or is no part of one): the library's
// replacement of invalid UTF-8 then makes of the stretches what it makes of the whole,
// since a byte that cannot continue a sequence ends it there either way.
void next_stretch(std::span<const std::string_view> pieces, StretchAt& at, std::size_t stretch, std::string& raw) {
  raw.clear();
  skip_spent(pieces, at);
  while (at.piece < pieces.size()) {
    const std::string_view piece = pieces[at.piece];
    if (raw.size() >= stretch) {
      // Past the target size, bytes are added one by one until the next character starts, so raw
      // may exceed the stretch. With a stretch of 4 and text of "abc" plus a three-byte character,
      // raw ends up with 6 bytes, even if the character is split across pieces.
      if (!continues_sequence(piece[at.in_piece])) break;
      raw.push_back(piece[at.in_piece++]);
    } else {
      const std::size_t n = std::min(stretch - raw.size(), piece.size() - at.in_piece);
      raw.append(piece.substr(at.in_piece, n));
      at.in_piece += n;
    }
    skip_spent(pieces, at);
  }
}

bool spent(std::span<const std::string_view> pieces, StretchAt& at) {
  skip_spent(pieces, at);
  return at.piece == pieces.size();
}

std::size_t total_size(std::span<const std::string_view> pieces) {
  std::size_t size = 0;
  for (const auto p : pieces) size += p.size();
  return size;
}

}  // namespace

std::string& PiecedJson::text_tail() {
  // A segment's text comes before its quoted string, so text that follows such a string needs a
  // new segment.
  if (segments_.empty() || segments_.back().quoted) segments_.emplace_back();
  return segments_.back().text;
}

void PiecedJson::clear() {
  if (segments_.empty()) return;
  // The first segment is kept and emptied so that its storage can be reused.
  segments_.resize(1);
  Segment& first = segments_.front();
  first.text.clear();
  first.pieces.clear();
  first.quoted = false;
}

void PiecedJson::append_string(std::span<const std::string_view> pieces) {
  if (total_size(pieces) <= kInline) {
    append_json_string(text_tail(), pieces);
    return;
  }
  // Called for its effect: it makes sure the last segment has no quoted string yet, so this one
  // can be attached after its text.
  text_tail();
  Segment& last = segments_.back();
  last.pieces.assign(pieces.begin(), pieces.end());
  last.quoted = true;
}

// Fills the whole buffer unless the text runs out, so a count below room means the end has been
// reached.
std::size_t PiecedJsonReader::read(char* out, std::size_t room) {
  std::size_t given = 0;
  while (given < room) {
    if (block_.empty() && !refill()) break;
    const std::size_t n = std::min(room - given, block_.size());
    std::memcpy(out + given, block_.data(), n);
    block_.remove_prefix(n);
    given += n;
  }
  return given;
}

void PiecedJsonReader::escape_stretch(const PiecedJson::Segment& segment) {
  StretchAt at{piece_, in_piece_};
  next_stretch(segment.pieces, at, stretch_, raw_);
  piece_ = at.piece;
  in_piece_ = at.in_piece;
  const std::array<std::string_view, 1> one{raw_};
  const std::size_t start = escaped_.size();
  append_json_string(escaped_, one);
  // The escaper puts quotes around each stretch, but only the whole string should have them. With
  // a lone opening quote in escaped_ and the stretch ab, the buffer goes from ""ab" to ""ab to
  // "ab.
  escaped_.pop_back();
  escaped_.erase(start, 1);
}

bool PiecedJsonReader::more_of(const PiecedJson::Segment& segment) {
  StretchAt at{piece_, in_piece_};
  const bool more = !spent(segment.pieces, at);
  piece_ = at.piece;
  in_piece_ = at.in_piece;
  return more;
}

void PiecedJsonCount::append_string(std::span<const std::string_view> pieces) {
  if (total_size(pieces) <= PiecedJson::kInline) {
    append_json_string(count_, pieces);
    return;
  }
  count_.push_back('"');
  StretchAt at;
  while (!spent(pieces, at)) {
    next_stretch(pieces, at, stretch_, raw_);
    const std::array<std::string_view, 1> one{raw_};
    json::ByteCount quoted;
    append_json_string(quoted, one);
    // Leaves out the two quotes put around each stretch; the string's own pair is counted outside
    // the loop. Stretches of 5 and 3 escaped bytes give 1 + 5 + 3 + 1 = 10.
    count_.append(nullptr, quoted.size() - 2);
  }
  count_.push_back('"');
}

// Steps through each segment as text, then open, then inside if it has a quoted string, and
// returns as soon as block_ has something to give. The stage is saved between calls, so the next
// call resumes there.
bool PiecedJsonReader::refill() {
  const auto& segments = json_->segments_;
  while (segment_ < segments.size()) {
    const PiecedJson::Segment& s = segments[segment_];
    // block_ may be a view of this buffer, so refill() may run only once block_ is used up, as
    // read() makes sure.
    escaped_.clear();
    if (stage_ == Stage::text) {
      stage_ = Stage::open;
      if (!s.text.empty()) {
        block_ = s.text;
        return true;
      }
      continue;
    }
    if (stage_ == Stage::open && s.quoted) {
      stage_ = Stage::inside;
      piece_ = 0;
      in_piece_ = 0;
      escaped_.push_back('"');
      escape_stretch(s);
      block_ = escaped_;
      return true;
    }
    // A segment without a quoted string gets here with nothing to emit, and the loop goes on to
    // the next one.
    const bool closing = stage_ == Stage::inside;
    if (closing) {
      if (more_of(s)) {
        escape_stretch(s);
        block_ = escaped_;
        return true;
      }
      escaped_.push_back('"');
      block_ = escaped_;
    }
    ++segment_;
    stage_ = Stage::text;
    if (closing) return true;
  }
  return false;
}

}  // namespace tovan::provider
