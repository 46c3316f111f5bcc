// Reading the YAML form. The document is parsed into nodes with our own event handling
// (depth, aliases, duplicate keys kept), then written out as JSON text typed by the
// message schema, one node per line, and read by the one JSON codec; errors are given
// back the line, column and path of the YAML node they concern.

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <fmt/format.h>

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_yaml.hpp"
#include "tovan/json/writer.hpp"
#include "yaml_scalars.hpp"

namespace tovan::conversation {
namespace {

// Turns YAML text into messages in two passes over a tree. messages_from_yaml lets the parser
// drive Builder, which stores the nodes; Converter then walks from the root with a Want for each
// value and writes JSON text, so that the schema and not just the YAML spelling decides how a
// scalar is typed. Builder must be finished before Converter starts, and Converter needs the same
// source text, because node marks serve as offsets into it. Converter also records a YAML place
// for its output lines, from which translate rewrites the positions in JSON errors. This constant
// bounds the nesting in both passes.
constexpr size_t kMaxDepth = 128;

// Thrown from the parser callbacks and from Converter, and caught in messages_from_yaml. It does
// not derive from std::exception, so it needs a handler of its own.
struct YamlFailure {
  std::string message;
  YAML::Mark mark;
};

// Indices refer to Builder::nodes. A null node keeps neither text nor tag, so whether it was a
// word or left empty has to be read from the source at mark.
struct YNode {
  enum class Kind { Null, Scalar, Sequence, Mapping, Alias };
  Kind kind = Kind::Null;
  std::string value;  // scalar text
  std::string tag;    // "?" plain, "!" quoted, or an explicit tag
  YAML::Mark mark;
  std::vector<size_t> children;  // mapping: key, value, key, value...
  size_t target = 0;             // alias: the anchored node
};

// Builds the tree from parser events. stack_ holds the open containers, innermost last; a new node
// becomes a child of the top one, or a root when none is open. Keys and values of a mapping arrive
// as alternating children, so duplicate keys survive in document order.
class Builder : public YAML::EventHandler {
public:
  std::deque<YNode> nodes;
  std::vector<size_t> roots;
  // Counts document starts and ends, nodes and container ends. The alias budget is 100 times this
  // number, so it grows with the document.
  size_t events = 0;

  void OnDocumentStart(const YAML::Mark&) override { ++events; }
  void OnDocumentEnd() override { ++events; }
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YNode n;
    n.mark = mark;
    add(std::move(n), anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // An anchored container is registered before its children arrive, so an alias inside it can
    // point back to the container itself. The depth limit in Converter ends such a loop.
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      throw YamlFailure{"unknown anchor", mark};
    }
    YNode n;
    n.kind = YNode::Kind::Alias;
    n.mark = mark;
    n.target = it->second;
    // With NullAnchor the alias node is never entered in anchors_, so a target is never itself an
    // alias.
    add(std::move(n), YAML::NullAnchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YNode n;
    n.kind = YNode::Kind::Scalar;
    n.mark = mark;
    n.tag = tag;
    n.value = value;
    add(std::move(n), anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YNode::Kind::Sequence, mark, tag, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(YNode::Kind::Mapping, mark, tag, anchor);
  }
  void OnMapEnd() override { close(); }

private:
  size_t add(YNode n, YAML::anchor_t anchor) {
    ++events;
    nodes.push_back(std::move(n));
    const size_t index = nodes.size() - 1;
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = index;
    }
    if (stack_.empty()) {
      roots.push_back(index);
    } else {
      nodes[stack_.back()].children.push_back(index);
    }
    return index;
  }
  void open(YNode::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    // stack_ holds the containers already open, so the 128th in a nest is accepted and the 129th
    // refused.
    if (stack_.size() >= kMaxDepth) {
      throw YamlFailure{"recursion limit exceeded", mark};
    }
    YNode n;
    n.kind = kind;
    n.mark = mark;
    n.tag = tag;
    // The container is added while its parent is still on top of the stack; only then does it go
    // on the stack to collect its own children.
    const size_t index = add(std::move(n), anchor);
    stack_.push_back(index);
  }
  void close() {
    ++events;
    stack_.pop_back();
  }

  std::vector<size_t> stack_;
  std::map<YAML::anchor_t, size_t> anchors_;
};

// What a value is expected to be, which decides how its scalars are typed.
enum class Want {
  Any,           // a plain JSON value
  Text,          // a required text: any scalar as written
  OptionalText,  // null forms give none, else any scalar as written
  Enum,          // any scalar as written; "!Name" tags stand for the variant
  OptionalEnum,
  Integer,
  Float,  // "cost"
  Bool,
  // From here on the values stand for records and lists. They choose the Want of the children or
  // the form that an empty value takes in null_as.
  Message,
  Metadata,
  Inference,
  Usage,
  Operations,
  Content,
  MessageList,
};

struct LineMark {
  YAML::Mark mark;
  std::string path;
};

// Keeps a reference to the Builder and a view of the source, so both must outlive it. Nothing is
// reset between calls, so one object serves one conversion.
class Converter {
public:
  Converter(const Builder& b, std::string_view source, size_t budget) : b_(b), source_(source), budget_(budget) {}

  std::string out;
  std::vector<LineMark> lines;
  // JSON has no notation for infinity or NaN, so such a cost goes out as 0.0 and is noted here, to
  // be put back after decoding.
  std::vector<std::pair<size_t, double>> cost_patches;  // message index, non-finite cost

  void convert(size_t index, Want want) { value(index, want, 0); }

private:
  // Follows an alias to its node and counts the step against budget_. The count runs over the
  // whole conversion, so a short document whose lists of aliases point to further lists of aliases
  // stops with an error instead of multiplying. With 50 events the 5001st step fails.
  const YNode& resolve(size_t index) {
    const YNode* n = &b_.nodes[index];
    while (n->kind == YNode::Kind::Alias) {
      if (++followed_ > budget_) {
        throw YamlFailure{"repetition limit exceeded", n->mark};
      }
      n = &b_.nodes[n->target];
    }
    return *n;
  }

  // Starts an output line and records its YAML place in one step. The two must stay paired: a line
  // feed added to out elsewhere would shift the later entries of lines.
  void newline(const YAML::Mark& mark) {
    out += '\n';
    lines.push_back(LineMark{mark, path_});
  }

  // A null node written as "~" or "null" rather than left empty.
  bool is_null_word_node(const YNode& n) const {
    const auto pos = static_cast<size_t>(n.mark.pos);
    if (pos >= source_.size()) {
      return false;
    }
    for (std::string_view w : {"~", "null", "Null", "NULL"}) {
      if (source_.substr(pos, w.size()) == w) {
        const size_t after = pos + w.size();
        // The word must end here, so the start of nullable does not pass for null.
        if (after == source_.size() || std::string_view(" \t\r\n,]}#").find(source_[after]) != std::string_view::npos) {
          return true;
        }
      }
    }
    return false;
  }

  // An explicit str tag counts as quotes, so !!str 12 stays text.
  bool quoted(const YNode& n) const { return n.tag == "!" || n.tag == "tag:yaml.org,2002:str"; }

  void text(std::string_view s) { json::append_quoted(out, s); }

  // Types a scalar for which the schema has no expectation. The order matters: 12 also fits the
  // float grammar, so parse_integer has to be tried before parse_float to keep integers exact.
  void plain_scalar(const YNode& n) {
    if (quoted(n)) {
      text(n.value);
      return;
    }
    if (n.tag == "tag:yaml.org,2002:null") {
      if (!yaml::is_null_word(n.value)) {
        throw YamlFailure{fmt::format("invalid value: string {}, expected null", quoted_text(n.value)), n.mark};
      }
      out += "null";
      return;
    }
    if (auto b = yaml::bool_word(n.value)) {
      out += *b ? "true" : "false";
      return;
    }
    if (auto i = yaml::parse_integer(n.value)) {
      integer(*i, n);
      return;
    }
    if (auto f = yaml::parse_float(n.value)) {
      if (std::isfinite(*f)) {
        out += json::format_f64(*f);
      } else {
        // Infinity and NaN become null here. 1e999 overflows to infinity and ends the same way.
        out += "null";
      }
      return;
    }
    text(n.value);
  }

  static std::string quoted_text(std::string_view s) {
    std::string q;
    json::append_quoted(q, s);
    return q;
  }

  void integer(const yaml::Integer& i, const YNode& n) {
    if (!i.fits128) {
      // Longer than any integer: read as a float.
      const std::string copy(n.value);
      out += json::format_f64(std::strtod(copy.c_str(), nullptr));
      return;
    }
    const yaml::Uint128 u64max = std::numeric_limits<std::uint64_t>::max();
    const yaml::Uint128 i64min_mag = static_cast<yaml::Uint128>(std::numeric_limits<std::int64_t>::max()) + 1;
    // Accepts -9223372036854775808 to 18446744073709551615, the joint range of the signed and
    // unsigned 64-bit types. A value one past either end still fits 128 bits, but is refused
    // rather than rounded.
    if (!i.negative && i.magnitude <= u64max) {
      out += std::to_string(static_cast<std::uint64_t>(i.magnitude));
    } else if (i.negative && i.magnitude <= i64min_mag) {
      if (i.magnitude == i64min_mag) {
        out += std::to_string(std::numeric_limits<std::int64_t>::min());
      } else {
        out += '-';
        out += std::to_string(static_cast<std::uint64_t>(i.magnitude));
      }
    } else {
      throw YamlFailure{"JSON number out of range", n.mark};
    }
  }

  // Types a scalar by what the schema expects. Text that does not fit goes out as a JSON string,
  // which leaves the decision to decode_messages.
  void scalar_as(const YNode& n, Want want) {
    switch (want) {
      case Want::Text:
      case Want::Enum:
        // Written as text even when it looks like another kind, so a provider given as 123 becomes
        // the string 123.
        text(n.value);
        return;
      case Want::OptionalText:
      case Want::OptionalEnum:
        text(n.value);
        return;
      case Want::Bool:
        if (!quoted(n) && yaml::bool_word(n.value)) {
          out += *yaml::bool_word(n.value) ? "true" : "false";
        } else {
          text(n.value);
        }
        return;
      case Want::Integer:
        // Quoted digits remain text. An unquoted 1.5 goes out as a float, and a special word such
        // as .inf as text.
        if (!quoted(n)) {
          if (auto i = yaml::parse_integer(n.value)) {
            integer(*i, n);
            return;
          }
          if (auto f = yaml::parse_float(n.value); f && std::isfinite(*f)) {
            out += json::format_f64(*f);
            return;
          }
        }
        text(n.value);
        return;
      case Want::Float:
        if (!quoted(n)) {
          // An integer spelling such as 5 or 0x10 goes through a double, so that a cost is written
          // in float form however it was typed.
          if (auto i = yaml::parse_integer(n.value); i && i->fits128) {
            const double magnitude = static_cast<double>(i->magnitude);
            out += json::format_f64(i->negative ? -magnitude : magnitude);
            return;
          }
          if (auto f = yaml::parse_float(n.value)) {
            if (std::isfinite(*f)) {
              out += json::format_f64(*f);
              return;
            }
            // An overflow such as 1e999 is infinite too but is not a special word, so it gets no
            // patch and is written as text below.
            if (yaml::is_special_float_word(n.value)) {
              cost_patches.emplace_back(message_index_, *f);
              out += "0.0";
              return;
            }
          }
        }
        text(n.value);
        return;
      default:
        plain_scalar(n);
        return;
    }
  }

  // Tells a value left empty from one written as a null word. For metadata, nothing after the
  // colon gives {}, while ~ gives null; content left empty gives [].
  void null_as(const YNode& n, Want want) {
    const bool word = is_null_word_node(n);
    switch (want) {
      case Want::Message:
      case Want::Metadata:
        out += word ? "null" : "{}";
        return;
      case Want::Content:
      case Want::MessageList:
        out += word ? "null" : "[]";
        return;
      case Want::Text:
        // A required text reads the null word as written.
        if (word) {
          // The null words other than ~ are all four characters long, so one or four characters of
          // the source reproduce what was written.
          text(source_.substr(static_cast<size_t>(n.mark.pos), source_[static_cast<size_t>(n.mark.pos)] == '~' ? 1 : 4));
        } else {
          out += "null";
        }
        return;
      default:
        out += "null";
        return;
    }
  }

  // Writes one node on a line of its own. For an alias the mark is that of the anchored node while
  // the path is that of the place where it is used. depth counts the containers around the value.
  void value(size_t index, Want want, size_t depth) {
    const YNode& n = resolve(index);
    newline(n.mark);
    switch (n.kind) {
      case YNode::Kind::Null:
        null_as(n, want);
        return;
      case YNode::Kind::Scalar:
        if (want == Want::Enum || want == Want::OptionalEnum) {
          // A role given as !user arrives as a scalar with that tag and no text, and is written as
          // user. If other text follows the tag, the text is used instead.
          if (n.tag.size() > 1 && n.tag[0] == '!' && n.tag[1] != '!' && (n.value.empty() || yaml::is_null_word(n.value))) {
            text(std::string_view(n.tag).substr(1));
            return;
          }
        }
        scalar_as(n, want);
        return;
      case YNode::Kind::Sequence:
        if (want == Want::Enum || want == Want::OptionalEnum) {
          throw YamlFailure{"invalid type: sequence, expected a YAML tag starting with '!'", n.mark};
        }
        sequence(n, want, depth);
        return;
      case YNode::Kind::Mapping:
        if (want == Want::Enum || want == Want::OptionalEnum) {
          throw YamlFailure{"invalid type: map, expected a YAML tag starting with '!'", n.mark};
        }
        mapping(n, want, depth);
        return;
      case YNode::Kind::Alias:
        return;  // resolved above
    }
  }

  void sequence(const YNode& n, Want want, size_t depth) {
    // Aliases can make the output nest deeper than the source, so the check in Builder is not
    // enough and depth is measured again on the expanded tree.
    if (depth + 1 > kMaxDepth) {
      throw YamlFailure{"recursion limit exceeded", n.mark};
    }
    const Want element = want == Want::MessageList ? Want::Message : Want::Any;
    out += '[';
    for (size_t i = 0; i < n.children.size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      const std::string saved = path_;
      path_ += fmt::format("[{}]", i);
      if (want == Want::MessageList) {
        // Only the root list has this Want, so the index stays that of the current message however
        // deep the conversion goes, and cost_patches can refer to it.
        message_index_ = i;
      }
      value(n.children[i], element, depth + 1);
      path_ = saved;
    }
    // The closing bracket gets a line too, mapped to the start of the sequence, so that an error
    // reported there has a place.
    newline(n.mark);
    out += ']';
  }

  // Gives the expected kind of a field in a record. A name not listed gets Any, so its value is
  // typed by its YAML spelling alone.
  static Want field(Want record, std::string_view key) {
    switch (record) {
      case Want::Message:
        if (key == "id") return Want::OptionalText;
        if (key == "role") return Want::Enum;
        if (key == "created") return Want::Integer;
        if (key == "content") return Want::Content;
        if (key == "metadata") return Want::Metadata;
        return Want::Any;
      case Want::Metadata:
        if (key == "userVisible" || key == "agentVisible" || key == "outputTokenLimitReached" || key == "steer" ||
            key == "turnContext") {
          return Want::Bool;
        }
        if (key == "inference") return Want::Inference;
        if (key == "usage") return Want::Usage;
        if (key == "operations") return Want::Operations;
        return Want::Any;
      case Want::Inference:
        if (key == "provider" || key == "requestedModel") return Want::Text;
        if (key == "resolvedModel" || key == "providerSessionId") return Want::OptionalText;
        return Want::Any;
      case Want::Usage:
        if (key == "inputTokens" || key == "outputTokens" || key == "totalTokens" || key == "cacheReadTokens" ||
            key == "cacheWriteTokens" || key == "elapsedMs" || key == "timeToFirstTokenMs") {
          return Want::Integer;
        }
        if (key == "cost") return Want::Float;
        if (key == "costSource") return Want::OptionalEnum;
        if (key == "isCompaction") return Want::Bool;
        return Want::Any;
      default:
        return Want::Any;
    }
  }

  void mapping(const YNode& n, Want want, size_t depth) {
    if (depth + 1 > kMaxDepth) {
      throw YamlFailure{"recursion limit exceeded", n.mark};
    }
    out += '{';
    for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
      if (i > 0) {
        out += ',';
      }
      const YNode& key = resolve(n.children[i]);
      std::string key_text;
      if (key.kind == YNode::Kind::Scalar) {
        key_text = key.value;
      } else if (key.kind == YNode::Kind::Null) {
        key_text = is_null_word_node(key) ? std::string(source_.substr(static_cast<size_t>(key.mark.pos),
                                                                       source_[static_cast<size_t>(key.mark.pos)] == '~' ? 1 : 4))
                                          : std::string();
      } else {
        throw YamlFailure{fmt::format("invalid type: {}, expected field identifier",
                                      key.kind == YNode::Kind::Mapping ? "map" : "sequence"),
                          key.mark};
      }
      const std::string saved = path_;
      // The path grows to a form such as [2].metadata.usage.cost. The saved copy is put back after
      // the value, so siblings start from the same prefix.
      path_ += path_.empty() ? key_text : "." + key_text;
      // The key has a line apart from its value, so an error on either one leads to its own mark.
      newline(key.mark);
      text(key_text);
      out += ':';
      Want child = Want::Any;
      if (want == Want::Operations) {
        child = Want::Metadata;  // an empty entry reads as an empty object
      } else if (want == Want::Message || want == Want::Metadata || want == Want::Inference || want == Want::Usage) {
        child = field(want, key_text);
      }
      // An entry left empty becomes {} through the Metadata case of null_as. An entry that is a
      // mapping is converted as Any, because Metadata would type its fields by the names in field.
      if (want == Want::Operations) {
        const YNode& v = resolve(n.children[i + 1]);
        if (v.kind == YNode::Kind::Mapping) {
          value(n.children[i + 1], Want::Any, depth + 1);
        } else {
          value(n.children[i + 1], Want::Metadata, depth + 1);
        }
      } else {
        value(n.children[i + 1], child, depth + 1);
      }
      path_ = saved;
    }
    newline(n.mark);
    out += '}';
  }

  const Builder& b_;
  std::string_view source_;
  size_t budget_;
  size_t followed_ = 0;
  std::string path_;
  size_t message_index_ = 0;
};

std::string position_text(const YAML::Mark& mark) {
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

json::Error yaml_error(std::string_view message, const YAML::Mark& mark, std::string_view path) {
  std::string text;
  if (!path.empty()) {
    text += path;
    text += ": ";
  }
  text += message;
  text += position_text(mark);
  return json::Error(std::move(text));
}

// Replaces the JSON positions in an error text by the places of the YAML nodes.
json::Error translate(const json::Error& error, const std::vector<LineMark>& lines) {
  // Matches the wording that position_text also writes. A text with positions worded differently
  // passes through unchanged.
  static const std::regex at(" at line ([0-9]+) column ([0-9]+)");
  const std::string full = error.text();
  std::string out;
  std::string path;
  auto begin = std::sregex_iterator(full.begin(), full.end(), at);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    out.append(full, last, static_cast<size_t>(m.position()) - last);
    const size_t line = std::stoul(m[1].str());
    // Line 1 is the opening of the root; node lines follow.
    if (line >= 2 && line - 2 < lines.size()) {
      // The JSON column is ignored, since the line alone identifies the node.
      out += position_text(lines[line - 2].mark);
      path = lines[line - 2].path;
    }
    // The matched position is skipped even when no node belongs to it, so it is dropped from the
    // text rather than shown as a YAML position.
    last = static_cast<size_t>(m.position() + m.length());
  }
  out.append(full, last, std::string::npos);
  // If the text holds several positions, the path of the last one translated goes in front.
  if (!path.empty()) {
    out = path + ": " + out;
  }
  return json::Error(std::move(out));
}

}  // namespace

// Parses, converts, decodes and then restores the non-finite costs, returning at the first stage
// that fails.
json::Result<std::vector<Message>> messages_from_yaml(std::string_view text) {
  Builder builder;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    size_t documents = 0;
    while (parser.HandleNextDocument(builder)) {
      // The second document has already been parsed when the count is checked, so a syntax error
      // in it is reported before this one.
      if (++documents > 1) {
        return json::fail("deserializing from YAML containing more than one document is not supported");
      }
    }
  } catch (const YamlFailure& f) {
    return std::unexpected(yaml_error(f.message, f.mark, ""));
  } catch (const YAML::Exception& e) {
    // YAML::Exception derives from std::exception, so this handler has to come before the general
    // one, or the mark would be lost.
    std::string message = e.msg;
    if (message.find("anchor") != std::string::npos) {
      message = "unknown anchor";
    }
    return std::unexpected(yaml_error(message, e.mark, ""));
  } catch (const std::exception& e) {
    return json::fail(e.what());
  }
  if (builder.roots.empty()) {
    // Input without any document leaves no root and is an error, not an empty list.
    return json::fail("EOF while parsing a value");
  }

  Converter converter(builder, text, 100 * builder.events);
  try {
    converter.convert(builder.roots.front(), Want::MessageList);
  } catch (const YamlFailure& f) {
    return std::unexpected(yaml_error(f.message, f.mark, ""));
  }

  json::ParseOptions options;
  // Converter lets through at most 128 nested containers. The higher limit here means that excess
  // depth is reported by Converter, with the mark of the YAML node.
  options.max_depth = kMaxDepth + 8;
  auto doc = json::Document::parse(converter.out, options);
  if (!doc) {
    return std::unexpected(translate(doc.error(), converter.lines));
  }
  auto messages = decode_messages(doc->root());
  if (!messages) {
    return std::unexpected(translate(messages.error(), converter.lines));
  }
  for (const auto& [index, cost] : converter.cost_patches) {
    // The index counts elements of the YAML root list, so this relies on decode_messages giving
    // one message per element, in order. A message without usage is passed over.
    if (index < messages->size() && (*messages)[index].metadata.usage) {
      (*messages)[index].metadata.usage->cost = cost;
    }
  }
  return messages;
}

}  // namespace tovan::conversation
