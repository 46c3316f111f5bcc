#include "tovan/provider/pieced_json.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "tovan/provider/compact_taken.hpp"

namespace tovan::provider {

namespace {

bool continues_sequence(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string& PiecedJson::text_tail() {
  if (segments_.empty() || segments_.back().quoted) segments_.emplace_back();
  return segments_.back().text;
}

void PiecedJson::append_string(std::span<const std::string_view> pieces) {
  std::size_t size = 0;
  for (const auto p : pieces) size += p.size();
  if (size <= kInline) {
    append_json_string(text_tail(), pieces);
    return;
  }
  text_tail();
  Segment& last = segments_.back();
  last.pieces.assign(pieces.begin(), pieces.end());
  last.quoted = true;
}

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

void PiecedJsonReader::skip_spent(const PiecedJson::Segment& segment) {
  while (piece_ < segment.pieces.size() && in_piece_ == segment.pieces[piece_].size()) {
    ++piece_;
    in_piece_ = 0;
  }
}

// A stretch is cut only before a byte that starts a character (or is no part of one): the
// library's replacement of invalid UTF-8 then makes of the stretches what it makes of the
// whole, since a byte that cannot continue a sequence ends it there either way.
void PiecedJsonReader::escape_stretch(const PiecedJson::Segment& segment) {
  raw_.clear();
  skip_spent(segment);
  while (piece_ < segment.pieces.size()) {
    const std::string_view piece = segment.pieces[piece_];
    if (raw_.size() >= stretch_) {
      if (!continues_sequence(piece[in_piece_])) break;
      raw_.push_back(piece[in_piece_++]);
    } else {
      const std::size_t n = std::min(stretch_ - raw_.size(), piece.size() - in_piece_);
      raw_.append(piece.substr(in_piece_, n));
      in_piece_ += n;
    }
    skip_spent(segment);
  }
  const std::array<std::string_view, 1> one{raw_};
  const std::size_t at = escaped_.size();
  append_json_string(escaped_, one);
  escaped_.pop_back();
  escaped_.erase(at, 1);
}

bool PiecedJsonReader::refill() {
  const auto& segments = json_->segments_;
  while (segment_ < segments.size()) {
    const PiecedJson::Segment& s = segments[segment_];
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
    const bool closing = stage_ == Stage::inside;
    if (closing) {
      skip_spent(s);
      if (piece_ < s.pieces.size()) {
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
