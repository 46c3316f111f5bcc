/*
 * Writes the messages of an OpenAI chat request as JSON text without first building a tree of
 * them. plan_messages turns the conversation into a list of PlannedMessage whose texts mostly
 * point at the strings of the messages given, then joins split tool turns and places the
 * reasoning; append_message later writes one planned item to a string or to one of the pieced
 * outputs. Since the plan borrows, the messages must outlive the MessagesText and stay unchanged
 * while it is in use. The result follows format_messages, so a change of wording or order in one
 * belongs in both.
 */
#include "tovan/wire_formats/openai_body_text.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "tovan/conversation/request_ready.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/provider/compact_taken.hpp"
#include "tovan/provider/pieced_json.hpp"
#include "tovan/wire_formats/chat_message_parts.hpp"
#include "tovan/wire_formats/tools.hpp"

#include "reasoning_carry.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::conversation;

namespace in_place {

// A text of the body: one of the messages' own strings, read where it is, or one made here.
struct BodyText {
  // Not owned. Null means that `owned` holds the text, even when that text is empty.
  const std::string* borrowed = nullptr;
  std::string owned;
  // When the text is owned, the view points into this object, so it must not be kept across a move
  // of the BodyText: a short string is stored inside the string object itself and moves with it.
  [[nodiscard]] std::string_view view() const { return borrowed != nullptr ? *borrowed : owned; }
};

// A content part: a text part, or a part (image, document) already written.
struct BodyPart {
  // When set, append_parts quotes and wraps this text and ignores `written`. When not set,
  // `written` is copied out as it stands, so it must already be one complete JSON value.
  std::optional<BodyText> text;
  std::string written;
  // True just when the written part has the type image_url; is_image_message relies on it to
  // recognise the user messages that carry the images of a tool result.
  bool image = false;
};

// How the content key is written: left out, as null, as one string, or as an array. Absent and
// null differ beyond the output: a message with absent content and no tool calls is not sent at
// all.
enum class ContentKind { absent, null, text, parts };

}  // namespace in_place

// One item of the list, as `format_messages` builds it, with its texts in place.
struct PlannedMessage {
  // Refers to string literals, so nothing has to own it.
  std::string_view role;
  std::vector<std::string> tool_calls;  // each written
  in_place::ContentKind content = in_place::ContentKind::absent;
  std::vector<in_place::BodyText> texts;  // a text content: these joined by `separator`
  // A newline for user and assistant turns; tool_messages sets a space. message_bound counts one
  // byte per text for it, so a longer separator needs a change there too.
  std::string_view separator = "\n";
  std::optional<std::string> prefix;  // reasoning placed before a text content
  std::vector<in_place::BodyPart> parts;
  // Written as reasoning_content, unless place_reasoning has moved it into the content and cleared
  // it.
  std::optional<std::string> reasoning;
  std::optional<std::string> tool_call_id;
};

namespace in_place {

// Keeps just the address, so the argument must be a string that lives as long as the plan; a
// temporary would leave a dangling pointer.
BodyText borrow(const std::string& text) { return BodyText{&text, {}}; }
BodyText made(std::string text) { return BodyText{nullptr, std::move(text)}; }
BodyPart text_part_of(BodyText text) { return BodyPart{std::move(text), {}, false}; }

// The type is read while the part is still a Json value, as only its text is kept afterwards.
BodyPart written_part(const Json& part) {
  auto type = part.find("type");
  const bool image = type != part.end() && *type == "image_url";
  return BodyPart{std::nullopt, provider::compact(part), image};
}

PlannedMessage image_message(const ImageContent& img) {
  PlannedMessage m;
  m.role = "user";
  m.content = ContentKind::parts;
  m.parts.push_back(written_part(image_to_content_part(img, false)));
  return m;
}

// Gives the text that stands for one item of a tool result. An image cannot go into that text, so
// with vision it is added to `images` as a user message of its own and a note takes its place. An
// item of a kind not handled here gives an empty text that still counts in the join: "a", such an
// item and "b" become "a  b", with two spaces.
BodyText tool_item_text(const McpContent& item, const FormatOptions& o, std::vector<PlannedMessage>& images) {
  if (const auto* t = std::get_if<TextContent>(&item)) return borrow(t->text);
  if (const auto* img = std::get_if<ImageContent>(&item)) {
    if (!o.supports_vision) {
      return made("This tool result included an image that was omitted as the model does not support vision.");
    }
    images.push_back(image_message(*img));
    return made("This tool result included an image that is uploaded in the next message.");
  }
  if (const auto* res = std::get_if<EmbeddedResource>(&item)) return made(resource_to_text(*res));
  return made({});
}

// Adds one tool message and, after it, a user message for each image of the result.
// split_turn_continues depends on this order, since it expects the tool message first and skips
// the image messages behind it.
void tool_messages(const ToolResponse& resp, const FormatOptions& o, std::vector<PlannedMessage>& out) {
  PlannedMessage m;
  m.role = "tool";
  m.content = ContentKind::text;
  m.separator = " ";
  std::vector<PlannedMessage> images;
  if (!resp.tool_result) {
    m.texts.push_back(made("The tool call returned the following error:\n" + error_data_text(resp.tool_result.error())));
  } else {
    for (const auto& item : resp.tool_result->content) m.texts.push_back(tool_item_text(item, o, images));
  }
  // Ties the result to the call it answers. The id is copied, unlike the borrowed texts.
  m.tool_call_id = resp.id;
  out.push_back(std::move(m));
  for (auto& i : images) out.push_back(std::move(i));
}

// The check for empty parts is needed because all_of is true for an empty list.
bool is_image_message(const PlannedMessage& m) {
  return m.role == "user" && m.content == ContentKind::parts && !m.parts.empty() &&
         std::all_of(m.parts.begin(), m.parts.end(), [](const BodyPart& p) { return p.image; });
}

// Two empty texts count as content, because the separator between them makes the joined string
// non-empty. The prefix is not looked at, which holds because the join runs before place_reasoning
// sets one.
bool has_no_content(const PlannedMessage& m) {
  switch (m.content) {
    case ContentKind::absent:
    case ContentKind::null: return true;
    case ContentKind::text: return m.texts.empty() || (m.texts.size() == 1 && m.texts.front().view().empty());
    case ContentKind::parts: return m.parts.empty();
  }
  return false;
}

// Where the items after `out[j]` end that a split tool turn of `reasoning` continues into:
// the next assistant message of that run, or nothing.
std::optional<std::size_t> split_turn_continues(const std::vector<PlannedMessage>& out, std::size_t j,
                                                const std::string& reasoning) {
  if (j >= out.size() || out[j].role != "tool") return std::nullopt;
  // For a list of assistant, tool, image, assistant, tool and j = 1, the scan starts at 2, passes
  // the image and returns 3, the second assistant message.
  std::size_t k = j + 1;
  while (k < out.size() && is_image_message(out[k])) ++k;
  if (k >= out.size()) return std::nullopt;
  const PlannedMessage& m = out[k];
  // A turn with content of its own ends the run, since joining would lose its place among the tool
  // messages. An unset reasoning never equals the string, so a turn without reasoning ends it as
  // well.
  if (m.role != "assistant" || !has_no_content(m) || m.tool_calls.empty() || m.reasoning != reasoning) {
    return std::nullopt;
  }
  return k;
}

// Assistant turns split into one message per tool call, each followed by its tool
// message, are joined back into one assistant message.
void join_split_tool_turns(std::vector<PlannedMessage>& out) {
  std::size_t i = 0;
  while (i < out.size()) {
    // This reference is used only up to the point where the tool calls are added; the erase and
    // insert below work on the elements after it.
    PlannedMessage& head = out[i];
    if (head.role != "assistant" || head.tool_calls.empty() || !head.reasoning) {
      ++i;
      continue;
    }
    const std::string reasoning = *head.reasoning;
    std::vector<PlannedMessage> set_aside;
    std::vector<std::string> gathered;
    std::size_t j = i + 1;
    // Each round sets aside the tool and image messages from j up to k and takes the tool calls of
    // the assistant message at k. The search then goes on behind k, so j ends one past the last
    // assistant message that was joined.
    while (auto k = split_turn_continues(out, j, reasoning)) {
      for (std::size_t x = j; x < *k; ++x) set_aside.push_back(std::move(out[x]));
      for (auto& c : out[*k].tool_calls) gathered.push_back(std::move(c));
      j = *k + 1;
    }
    if (gathered.empty()) {
      ++i;
      continue;
    }
    for (auto& c : gathered) head.tool_calls.push_back(std::move(c));
    const auto first = out.begin() + static_cast<std::ptrdiff_t>(i + 1);
    // With A1 T1 A2 T2 A3 T3 of equal reasoning, j ends at 5: elements 1 to 4 are erased and T1
    // and T2 put back, which gives A T1 T2 T3 with all three calls in A. T3 was never moved,
    // because no assistant message follows it.
    out.erase(first, out.begin() + static_cast<std::ptrdiff_t>(j));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i + 1), std::make_move_iterator(set_aside.begin()),
               std::make_move_iterator(set_aside.end()));
    // Goes past the head and the messages put back, to the tool message that ended the run; in the
    // example above, i becomes 3.
    i += 1 + set_aside.size();
  }
}

// Moves the reasoning to the front of the content. Any format other than ContentPrepend gets the
// think tags, so the caller must keep ReasoningContent away from here. With ContentPrepend,
// reasoning "r" and content "hi" become "r", a blank line and "hi".
void place_reasoning(std::vector<PlannedMessage>& out, ThinkingPreservationFormat format) {
  for (auto& m : out) {
    if (!m.reasoning) continue;
    const std::string text = std::move(*m.reasoning);
    // Moving the string out leaves the optional set, so without this reset an extra
    // reasoning_content key would still be written.
    m.reasoning.reset();
    std::string prefix = format == ThinkingPreservationFormat::ContentPrepend ? text + "\n\n"
                                                                               : "<think>\n" + text + "\n</think>\n\n";
    if (m.content == ContentKind::text) {
      m.prefix = std::move(prefix);
    } else if (m.content == ContentKind::parts) {
      m.parts.insert(m.parts.begin(), text_part_of(made(std::move(prefix))));
    } else {
      // Absent or null content: the prefix becomes the whole content, and its closing blank line
      // stays.
      m.content = ContentKind::text;
      m.texts.clear();
      m.texts.push_back(made(std::move(prefix)));
    }
  }
}

// The messages one item of the list is made from: one message, or a run of one kind
// joined into its first as the request's merge of runs joins them.
struct Run {
  // A half-open range of pointers into the caller's vector, which must not be resized while the
  // run is in use.
  const Message* begin;
  const Message* end;
};

// Splits the messages into runs without copying them. Each message is compared with the first of
// the current run, and growing a run by moving its end works because a vector stores its elements
// side by side. Kinds a, a, b give two runs of lengths 2 and 1; without join_runs there is one run
// per message.
std::vector<Run> runs_of(const std::vector<Message>& messages, bool join_runs) {
  std::vector<Run> runs;
  runs.reserve(messages.size());
  for (const auto& m : messages) {
    if (join_runs && !runs.empty() && run_kind(m) == run_kind(*runs.back().begin)) {
      runs.back().end = &m + 1;
      continue;
    }
    runs.push_back({&m, &m + 1});
  }
  return runs;
}

bool has_tool_response(const Run& run) {
  return std::any_of(run.begin, run.end, [](const Message& m) {
    return std::any_of(m.content.begin(), m.content.end(),
                       [](const MessageContent& c) { return std::holds_alternative<ToolResponse>(c); });
  });
}

// What the items of one run leave behind until the whole run has been read. The shape of the
// content can be chosen only then, as one non-text part anywhere turns all of it into an array.
struct Gathered {
  std::vector<BodyPart> parts;
  bool non_text = false;
  std::string own;
  std::vector<PlannedMessage> followups;
};

// Sorts one item into the message or the gathered state. Tool calls go straight into `converted`,
// everything else into `g`. Empty texts are dropped, so a message with nothing but empty texts
// ends with absent content.
void gather_item(const MessageContent& item, bool assistant, const FormatOptions& o, PlannedMessage& converted,
                 Gathered& g) {
  if (const auto* t = std::get_if<TextContent>(&item)) {
    if (t->text.empty()) return;
    std::optional<ImageContent> image;
    // The text is offered to the loader only for user turns and a model with vision. The text part
    // stays even when an image is found, and the image comes right after it.
    if (!assistant && o.supports_vision && o.load_image) image = o.load_image(t->text);
    g.parts.push_back(text_part_of(borrow(t->text)));
    if (image) {
      g.parts.push_back(written_part(image_to_content_part(*image, false)));
      g.non_text = true;
    }
  } else if (const auto* img = std::get_if<ImageContent>(&item)) {
    if (assistant) {
      g.parts.push_back(text_part_of(made("[Image content removed - not supported in assistant messages]")));
    } else if (o.supports_vision) {
      g.parts.push_back(written_part(image_to_content_part(*img, false)));
      g.non_text = true;
    } else {
      g.parts.push_back(text_part_of(made("[image omitted: model does not support vision]")));
    }
  } else if (const auto* doc = std::get_if<DocumentContent>(&item)) {
    if (assistant) {
      g.parts.push_back(text_part_of(made(document_note(*doc, "documents can only be sent in user messages"))));
    } else if (doc->mime_type == "application/pdf") {
      g.parts.push_back(written_part(document_to_content_part(*doc, false)));
      g.non_text = true;
    } else {
      g.parts.push_back(
          text_part_of(made(document_note(*doc, "only application/pdf documents can be sent to this provider"))));
    }
  } else if (const auto* req = std::get_if<ToolRequest>(&item)) {
    converted.tool_calls.push_back(provider::compact_taken(tool_call_object(*req)));
  } else if (const auto* resp = std::get_if<ToolResponse>(&item)) {
    // Held back so that these messages follow the one they were found in.
    tool_messages(*resp, o, g.followups);
  } else if (const auto* th = std::get_if<ThinkingContent>(&item)) {
    // Several thinking items are joined with nothing between them.
    g.own += th->thinking;
  }
}

// Chooses between one string and an array of parts. In the string case each part has its text set,
// because gather_item raises non_text with every written part it adds.
void set_content(PlannedMessage& converted, Gathered& g, bool assistant) {
  if (!g.parts.empty()) {
    if (g.non_text) {
      converted.content = ContentKind::parts;
      converted.parts = std::move(g.parts);
    } else {
      converted.content = ContentKind::text;
      for (auto& p : g.parts) converted.texts.push_back(std::move(*p.text));
    }
  }
  // An assistant message that only calls tools carries an explicit null content.
  if (assistant && !converted.tool_calls.empty() && converted.content == ContentKind::absent) {
    converted.content = ContentKind::null;
  }
}

std::vector<PlannedMessage> plan_messages(const std::vector<Message>& messages, const FormatOptions& o,
                                          bool join_runs) {
  std::vector<PlannedMessage> out;
  out.reserve(messages.size());
  // Lives across all runs, as reasoning from one turn may be carried into a later one. For each
  // run, `before` comes first and `settle` after its items are gathered.
  ReasoningCarry reasoning;
  for (const Run& run : runs_of(messages, join_runs)) {
    const bool assistant = run.begin->role == Role::Assistant;
    if (o.include_reasoning) reasoning.before(assistant, !assistant && has_tool_response(run));
    PlannedMessage converted;
    converted.role = assistant ? "assistant" : "user";
    Gathered g;
    for (const Message* m = run.begin; m != run.end; ++m) {
      for (const auto& item : m->content) gather_item(item, assistant, o, converted, g);
    }
    set_content(converted, g, assistant);
    const bool sent = converted.content != ContentKind::absent || !converted.tool_calls.empty();
    // A false result drops the whole run from the list, its follow-up messages included. Otherwise
    // `settle` may fill converted.reasoning, so it has to run before `converted` is moved into the
    // list.
    if (o.include_reasoning &&
        !reasoning.settle(assistant, sent, !converted.tool_calls.empty(), !g.followups.empty(), std::move(g.own),
                          converted.reasoning)) {
      continue;
    }
    if (sent) out.push_back(std::move(converted));
    for (auto& f : g.followups) out.push_back(std::move(f));
  }
  // Must come before place_reasoning: the join compares the reasoning and asks for empty content,
  // and placing the reasoning changes both.
  join_split_tool_turns(out);
  if (o.thinking_preservation_format && *o.thinking_preservation_format != ThinkingPreservationFormat::ReasoningContent) {
    place_reasoning(out, *o.thinking_preservation_format);
  }
  return out;
}

// The pieces of a text content: the prefix, then the texts with their separator between.
std::vector<std::string_view> content_pieces(const PlannedMessage& m) {
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * m.texts.size() + 1);
  // No separator follows the prefix, as it ends in its own blank line. Prefix p with texts a and b
  // gives four pieces: p, a, newline, b.
  if (m.prefix) pieces.emplace_back(*m.prefix);
  for (std::size_t k = 0; k < m.texts.size(); ++k) {
    if (k > 0) pieces.push_back(m.separator);
    pieces.push_back(m.texts[k].view());
  }
  return pieces;
}

// A JSON string into the body's text, or into a body read as it is sent.
void put_string(std::string& out, std::span<const std::string_view> pieces) { provider::append_json_string(out, pieces); }
void put_string(provider::PiecedJson& out, std::span<const std::string_view> pieces) { out.append_string(pieces); }
void put_string(provider::PiecedJsonCount& out, std::span<const std::string_view> pieces) { out.append_string(pieces); }

template <class Out>
void append_string(Out& out, std::string_view text) {
  const std::array<std::string_view, 1> one{text};
  put_string(out, one);
}

template <class Out>
void append_parts(Out& out, const std::vector<BodyPart>& parts) {
  out.push_back('[');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(',');
    if (parts[k].text) {
      out += R"({"type":"text","text":)";
      append_string(out, parts[k].text->view());
      out.push_back('}');
    } else {
      out += parts[k].written;
    }
  }
  out.push_back(']');
}

template <class Out>
void append_content(Out& out, const PlannedMessage& m) {
  if (m.content == ContentKind::absent) return;
  out += R"(,"content":)";
  if (m.content == ContentKind::null) {
    out += "null";
  } else if (m.content == ContentKind::text && !m.prefix && m.texts.size() == 1) {
    // Most messages hold one text: no list of pieces is made for it.
    append_string(out, m.texts.front().view());
  } else if (m.content == ContentKind::text) {
    put_string(out, content_pieces(m));
  } else {
    append_parts(out, m.parts);
  }
}

// The role comes first and has no comma before it, so each later key can begin with one whichever
// keys are left out. The keys go out in the order in which format_messages sets them.
template <class Out>
void append_message(Out& out, const PlannedMessage& m) {
  out += R"({"role":)";
  append_string(out, m.role);
  if (!m.tool_calls.empty()) {
    out += R"(,"tool_calls":[)";
    for (std::size_t k = 0; k < m.tool_calls.size(); ++k) {
      if (k > 0) out.push_back(',');
      out += m.tool_calls[k];
    }
    out.push_back(']');
  }
  append_content(out, m);
  if (m.reasoning) {
    out += R"(,"reasoning_content":)";
    append_string(out, *m.reasoning);
  }
  if (m.tool_call_id) {
    out += R"(,"tool_call_id":)";
    append_string(out, *m.tool_call_id);
  }
  out.push_back('}');
}

// An estimate from above, used to make room before writing. The 96 covers the fixed text: role
// assistant, the tool_calls brackets and a null content take 51 bytes. The 32, 24 and 20 cover the
// text around a text part, the reasoning key and the tool call id key, so a longer key or a new
// one must be counted here.
std::size_t message_bound(const PlannedMessage& m) {
  std::size_t n = 96;
  for (const auto& c : m.tool_calls) n += c.size() + 1;
  if (m.prefix) n += provider::quoted_bound(*m.prefix);
  for (const auto& t : m.texts) n += provider::quoted_bound(t.view()) + 1;
  for (const auto& p : m.parts) n += (p.text ? provider::quoted_bound(p.text->view()) + 32 : p.written.size()) + 1;
  if (m.reasoning) n += provider::quoted_bound(*m.reasoning) + 24;
  if (m.tool_call_id) n += provider::quoted_bound(*m.tool_call_id) + 20;
  return n;
}

}  // namespace in_place

// All planning is done here; the other methods only read the finished list.
MessagesText::MessagesText(const std::vector<Message>& messages, const FormatOptions& options, bool join_runs)
    : items_(in_place::plan_messages(messages, options, join_runs)) {}
// The moves and the destructor are defined in this file because the list needs PlannedMessage as a
// complete type. A move keeps the borrowed pointers good, as they point into the caller's messages
// and not into this object.
MessagesText::MessagesText(MessagesText&&) noexcept = default;
MessagesText& MessagesText::operator=(MessagesText&&) noexcept = default;
MessagesText::~MessagesText() = default;

std::size_t MessagesText::bound() const {
  std::size_t n = 0;
  for (const auto& m : items_) n += in_place::message_bound(m);
  return n;
}

std::size_t MessagesText::item_count() const { return items_.size(); }

// Writes one item without a comma, which is left to the caller. An index past the end throws
// std::out_of_range.
void MessagesText::append_item(provider::PiecedJson& out, std::size_t k) const {
  in_place::append_message(out, items_.at(k));
}

void MessagesText::append_item(provider::PiecedJsonCount& out, std::size_t k) const {
  in_place::append_message(out, items_.at(k));
}

// Writes the items with commas between them but without the brackets of the array.
void MessagesText::append_to(std::string& out) const {
  for (std::size_t k = 0; k < items_.size(); ++k) {
    if (k > 0) out.push_back(',');
    in_place::append_message(out, items_[k]);
  }
}

std::string body_text(Json&& head, const std::vector<Message>& messages, const FormatOptions& options,
                      bool join_runs) {
  const MessagesText text(messages, options, join_runs);
  // The callback holds `text` by reference, so the tail must be used up before this function
  // returns, as it is in the call below.
  const provider::ArrayTail tail{"messages", text.bound(), [&text](std::string& out) { text.append_to(out); }};
  return provider::compact_taken(std::move(head), tail);
}

}  // namespace tovan::wire_formats::openai
