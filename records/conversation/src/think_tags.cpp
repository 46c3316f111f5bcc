/*
 * Separates streamed text into visible and thinking parts at think tags, which may be cut anywhere
 * between chunks. Each chunk joins a buffer; settled text is handed out at once, and a tail that
 * could still grow into a tag waits for the next chunk. The current mode and the nesting depth
 * carry over between calls, and finishing releases whatever is still held. The last two functions
 * convert a prefix mismatch setting to and from text.
 */
#include "tovan/conversation/think_tags.hpp"

#include <tovan/unicode/case_mapping.hpp>

#include "tovan/conversation/patterns.hpp"

namespace tovan::conversation {
namespace {

bool tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) {
      return false;
    }
  }
  return true;
}

struct Tag {
  bool closing = false;
  bool self_closing = false;
  size_t end = 0;  // index of its ">"
};

// The complete think tag that starts at the "<" at `o`, if there is one.
std::optional<Tag> read_tag(std::string_view buf, size_t o) {
  // An empty result covers both a "<" that starts no think tag and a tag that is still incomplete;
  // process() tells the two apart.
  Tag tag;
  size_t i = o + 1;
  if (i < buf.size() && buf[i] == '/') {
    tag.closing = true;
    ++i;
  }
  const size_t name_start = i;
  while (i < buf.size() && ascii_letter(buf[i])) {
    ++i;
  }
  const std::string_view name = buf.substr(name_start, i - name_start);
  if (!iequals(name, "think") && !iequals(name, "thinking")) {
    return std::nullopt;
  }
  if (tag.closing) {
    while (i < buf.size() && tag_space(buf[i])) {
      ++i;
    }
    if (i < buf.size() && buf[i] == '>') {
      tag.end = i;
      return tag;
    }
    return std::nullopt;
  }
  if (i >= buf.size() || !(tag_space(buf[i]) || buf[i] == '/' || buf[i] == '>')) {
    return std::nullopt;
  }
  // A ">" inside quotes doesn't end the tag. The last character outside quotes that isn't a space
  // decides self-closing, so "<think / >" is self-closing and "<think a='/'>" is not.
  char quote = 0;
  char last = 0;
  for (; i < buf.size(); ++i) {
    const char c = buf[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      last = c;
    } else if (c == '>') {
      tag.end = i;
      tag.self_closing = last == '/';
      return tag;
    } else if (!tag_space(c)) {
      last = c;
    }
  }
  return std::nullopt;
}

// Called after read_tag() has failed: if an unquoted ">" is already there, more input can't turn
// this "<" into a tag.
bool has_unquoted_gt(std::string_view tail) {
  char quote = 0;
  for (char c : tail) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return true;
    }
  }
  return false;
}

// Matches a tail that may still become an opening tag, from a lone "<" through "<thi" to a full
// name with unfinished attributes.
const Pattern& opening_prefix() {
  static const Pattern p(R"((?is)^<(?:t(?:h(?:i(?:n(?:k(?:i(?:n(?:g)?)?)?)?)?)?)?)(?:\s.*|/)?$)");
  return p;
}

const Pattern& closing_prefix() {
  static const Pattern p(R"((?is)^</(?:t(?:h(?:i(?:n(?:k(?:i(?:n(?:g)?)?)?)?)?)?)?)(?:\s*)?$)");
  return p;
}

}  // namespace

// Uses the mode at the time of the call, so text before a tag must be handed out before that tag
// changes the mode.
void ThinkTagSplitter::hand_out(Output& out, std::string_view text) const {
  (in_thinking_ ? out.thinking : out.visible).append(text);
}

ThinkTagSplitter::Output ThinkTagSplitter::feed(std::string_view chunk) {
  buffer_.append(chunk);
  return process();
}

ThinkTagSplitter::Output ThinkTagSplitter::process() {
  Output out;
  size_t pos = 0;
  bool held = false;
  while (true) {
    const size_t o = buffer_.find('<', pos);
    if (o == std::string::npos) {
      hand_out(out, buffer_);
      buffer_.clear();
      break;
    }
    if (auto tag = read_tag(buffer_, o)) {
      // An overlong tag goes out as ordinary text, together with what precedes it, and changes
      // neither mode nor depth.
      if (tag->end + 1 - o > kLongestTag) {
        hand_out(out, std::string_view(buffer_).substr(0, tag->end + 1));
        buffer_.erase(0, tag->end + 1);
        pos = 0;
        continue;
      }
      // A closing tag with nothing open is plain text; it stays in the buffer and goes out with
      // the text around it.
      if (tag->closing && !in_thinking_) {
        pos = o + 1;
        continue;
      }
      hand_out(out, std::string_view(buffer_).substr(0, o));
      buffer_.erase(0, tag->end + 1);
      if (tag->self_closing) {
        // no change
      } else if (tag->closing) {
        // The depth is tested before it is lowered. At depth 2 the first closing tag leaves
        // thinking on, and the second turns it off.
        in_thinking_ = depth_ > 1;
        if (depth_ > 0) {
          --depth_;
        }
      } else {
        ++depth_;
        in_thinking_ = true;
      }
      pos = 0;
      continue;
    }
    const std::string_view tail = std::string_view(buffer_).substr(o);
    if (has_unquoted_gt(tail)) {
      pos = o + 1;
      continue;
    }
    // "Hi <thi" hands out "Hi " and keeps "<thi", which a following "nk>" completes.
    if (opening_prefix().search(tail) || closing_prefix().search(tail)) {
      hand_out(out, std::string_view(buffer_).substr(0, o));
      buffer_.erase(0, o);
      held = true;
      break;
    }
    pos = o + 1;
  }
  // Unfinished attributes can match the prefix for any length, so this limit bounds how much text
  // is kept back.
  if (held && buffer_.size() > kLongestHoldBack) {
    hand_out(out, buffer_);
    buffer_.clear();
  }
  if (buffer_.capacity() > kBufferCapacity) {
    buffer_.shrink_to_fit();
  }
  return out;
}

// A tail still held at the end can't become a tag any more, so it is released as text in the
// current mode.
ThinkTagSplitter::Output ThinkTagSplitter::finish() && {
  Output out = process();
  hand_out(out, buffer_);
  buffer_.clear();
  return out;
}

ThinkTagSplitter::Output split_think_tags(std::string_view text) {
  ThinkTagSplitter splitter;
  ThinkTagSplitter::Output first = splitter.feed(text);
  ThinkTagSplitter::Output rest = std::move(splitter).finish();
  first.visible += rest.visible;
  first.thinking += rest.thinking;
  return first;
}

std::expected<PrefixMismatchBehavior, std::string> prefix_mismatch_behavior_from_str(std::string_view text) {
  const std::string lowered = unicode::to_lower(text);
  if (lowered == "error") {
    return PrefixMismatchBehavior::Error;
  }
  if (lowered == "drop_block") {
    return PrefixMismatchBehavior::DropBlock;
  }
  // The message quotes the lowercased input, not the original spelling.
  return std::unexpected("unknown PrefixMismatchBehavior: '" + lowered + "'");
}

const char* to_text(PrefixMismatchBehavior behavior) {
  return behavior == PrefixMismatchBehavior::Error ? "error" : "drop_block";
}

}  // namespace tovan::conversation
