/*
 * Turns a conversation into OpenAI chat messages held as Json objects. format_messages takes the
 * messages over, moves texts out of them where it can and adds, for each one, the converted
 * message followed by the tool and image messages its tool results call for. Until the end the
 * reasoning stays under the reasoning_content key, where join_split_tool_turns compares it to find
 * turns that belong together; place_reasoning may then move it into the content. That order
 * matters, because placing the reasoning would fill the empty content that the join looks for.
 */
#include "tovan/conversation/sanitize.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/wire_formats/tools.hpp"
#include "tovan/wire_formats/chat_message_parts.hpp"

#include "reasoning_carry.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

using namespace tovan::conversation;

namespace {

// The content is an array even for a single image, which is the form is_image_message looks for.
Json image_message(const ImageContent& img) {
  Json m = Json::object();
  m["role"] = "user";
  m["content"] = Json::array({image_to_content_part(img, false)});
  return m;
}

// Empties the response as it goes: its texts and id are moved out, so it must not be read
// afterwards. The tool message is added before its image messages, the order the join expects. A
// result without items gives an empty content string.
void tool_messages(ToolResponse& resp, const FormatOptions& o, std::vector<Json>& out) {
  std::string content;
  std::vector<Json> images;
  if (!resp.tool_result) {
    content = "The tool call returned the following error:\n" + error_data_text(resp.tool_result.error());
  } else {
    bool first = true;
    for (auto& item : resp.tool_result->content) {
      std::string text;
      if (auto* t = std::get_if<TextContent>(&item)) {
        text = std::move(t->text);
      } else if (const auto* img = std::get_if<ImageContent>(&item)) {
        if (o.supports_vision) {
          text = "This tool result included an image that is uploaded in the next message.";
          images.push_back(image_message(*img));
        } else {
          text = "This tool result included an image that was omitted as the model does not support vision.";
        }
      } else if (const auto* res = std::get_if<EmbeddedResource>(&item)) {
        text = resource_to_text(*res);
      }
      // The flag is needed because an empty `content` does not mean that no item came before: an
      // empty text followed by "b" gives " b". An item of an unhandled kind has an empty text and
      // still brings its separator.
      if (!first) content += ' ';
      content += text;
      first = false;
    }
  }
  Json m = Json::object();
  m["role"] = "tool";
  m["content"] = std::move(content);
  m["tool_call_id"] = std::move(resp.id);
  out.push_back(std::move(m));
  for (auto& i : images) out.push_back(std::move(i));
}

// An empty array counts as no calls, so a message that passes adds at least one call when it is
// joined.
bool has_tool_calls(const Json& m) {
  auto it = m.find("tool_calls");
  return it != m.end() && it->is_array() && !it->empty();
}

bool is_role(const Json& m, std::string_view role) {
  auto it = m.find("role");
  return it != m.end() && it->is_string() && it->get_ref<const std::string&>() == role;
}

// One part of another type is enough to refuse the message: a user's own text with an image then
// ends a run in the join and is not moved along with the tool results.
bool is_image_message(const Json& m) {
  if (!is_role(m, "user")) return false;
  auto c = m.find("content");
  if (c == m.end() || !c->is_array() || c->empty()) return false;
  for (const auto& p : *c) {
    auto t = p.find("type");
    if (!p.is_object() || t == p.end() || *t != "image_url") return false;
  }
  return true;
}

// A missing key, null, an empty string and an empty array all count as no content; a value of
// another type counts as content.
bool has_no_content(const Json& m) {
  auto c = m.find("content");
  if (c == m.end() || c->is_null()) return true;
  if (c->is_string()) return c->get_ref<const std::string&>().empty();
  if (c->is_array()) return c->empty();
  return false;
}

// Assistant turns split into one message per tool call, each followed by its tool
// message, are joined back into one assistant message.
void join_split_tool_turns(std::vector<Json>& out) {
  std::size_t i = 0;
  while (i < out.size()) {
    Json& head = out[i];
    if (!is_role(head, "assistant") || !has_tool_calls(head) || !head.contains("reasoning_content")) {
      ++i;
      continue;
    }
    const Json reasoning = head["reasoning_content"];
    std::vector<Json> set_aside;
    std::vector<Json> gathered;
    std::size_t j = i + 1;
    for (;;) {
      if (j >= out.size() || !is_role(out[j], "tool")) break;
      // Skips the image messages that tool_messages placed behind the tool message, so that they
      // do not hide the next assistant turn.
      std::size_t k = j + 1;
      while (k < out.size() && is_image_message(out[k])) ++k;
      if (k >= out.size()) break;
      const Json& m = out[k];
      auto rc = m.find("reasoning_content");
      // The turn joins only if it has tool calls, no content of its own and exactly the same
      // reasoning as the head.
      if (!is_role(m, "assistant") || !has_no_content(m) || !has_tool_calls(m) || rc == m.end() || *rc != reasoning) {
        break;
      }
      // These are copies; the originals stay in `out` until the erase below removes them.
      for (std::size_t x = j; x < k; ++x) set_aside.push_back(out[x]);
      for (const auto& c : m["tool_calls"]) gathered.push_back(c);
      j = k + 1;
    }
    // Nothing followed that could be joined, so the list is left as it is.
    if (gathered.empty()) {
      ++i;
      continue;
    }
    for (auto& c : gathered) head["tool_calls"].push_back(std::move(c));
    // With A1 T1 image A2 T2, the loop ends with j = 4: elements 1 to 3 are erased and T1 and the
    // image put back, which gives A T1 image T2 with both calls in A.
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(i + 1), out.begin() + static_cast<std::ptrdiff_t>(j));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i + 1), set_aside.begin(), set_aside.end());
    // Moves to the last tool message of the run, which stayed in place; in the example above, i
    // goes from 0 to 3.
    i += 1 + set_aside.size();
  }
}

void place_reasoning(std::vector<Json>& out, ThinkingPreservationFormat format) {
  for (auto& m : out) {
    if (!m.contains("reasoning_content")) continue;
    // The key is taken out before its type is checked, so a value that is not a string is dropped
    // from the message.
    Json r = *swap_remove(m, "reasoning_content");
    if (!r.is_string()) continue;
    const std::string& text = r.get_ref<const std::string&>();
    const std::string prefix = format == ThinkingPreservationFormat::ContentPrepend
                                   ? text + "\n\n"
                                   : "<think>\n" + text + "\n</think>\n\n";
    // Looked up only after the removal above, since taking a member out can move the others and
    // make an earlier iterator stale.
    auto c = m.find("content");
    if (c != m.end() && c->is_string()) {
      *c = prefix + c->get<std::string>();
    } else if (c != m.end() && c->is_array()) {
      c->insert(c->begin(), text_part(prefix));
    } else {
      // Content that is null or missing is replaced by the prefix alone.
      m["content"] = prefix;
    }
  }
}

}  // namespace

std::vector<Json> format_messages(std::vector<Message> messages, const FormatOptions& o) {
  std::vector<Json> out;
  // Kept outside the loop because it carries reasoning from one message to later ones; `before`
  // and `settle` must be called in this order for each message.
  ReasoningCarry reasoning;
  for (auto& msg : messages) {
    const bool assistant = msg.role == Role::Assistant;
    if (o.include_reasoning) {
      const bool answers_tools = std::any_of(msg.content.begin(), msg.content.end(), [](const MessageContent& c) {
        return std::holds_alternative<ToolResponse>(c);
      });
      reasoning.before(assistant, !assistant && answers_tools);
    }
    Json converted = Json::object();
    converted["role"] = assistant ? "assistant" : "user";
    std::vector<Json> parts;
    // Set with each image or document part. While it is false, each part is a text part, which the
    // joining of the texts below relies on.
    bool non_text = false;
    std::string own;
    // Tool and image messages wait here, as they must come after the message they were found in.
    std::vector<Json> followups;
    for (auto& item : msg.content) {
      if (auto* t = std::get_if<TextContent>(&item)) {
        if (t->text.empty()) continue;
        // Looked for before the text moves into its part.
        std::optional<ImageContent> image;
        if (!assistant && o.supports_vision && o.load_image) image = o.load_image(t->text);
        parts.push_back(text_part(std::move(t->text)));
        if (image) {
          parts.push_back(image_to_content_part(*image, false));
          non_text = true;
        }
      } else if (const auto* img = std::get_if<ImageContent>(&item)) {
        if (assistant) {
          parts.push_back(text_part("[Image content removed - not supported in assistant messages]"));
        } else if (o.supports_vision) {
          parts.push_back(image_to_content_part(*img, false));
          non_text = true;
        } else {
          parts.push_back(text_part("[image omitted: model does not support vision]"));
        }
      } else if (const auto* doc = std::get_if<DocumentContent>(&item)) {
        if (assistant) {
          parts.push_back(text_part(document_note(*doc, "documents can only be sent in user messages")));
        } else if (doc->mime_type == "application/pdf") {
          parts.push_back(document_to_content_part(*doc, false));
          non_text = true;
        } else {
          parts.push_back(
              text_part(document_note(*doc, "only application/pdf documents can be sent to this provider")));
        }
      } else if (const auto* req = std::get_if<ToolRequest>(&item)) {
        // The array is made with the first request only, because the checks below take the mere
        // presence of the key to mean that there are calls.
        if (!converted.contains("tool_calls")) converted["tool_calls"] = Json::array();
        converted["tool_calls"].push_back(tool_call_object(*req));
      } else if (auto* resp = std::get_if<ToolResponse>(&item)) {
        tool_messages(*resp, o, followups);
      } else if (const auto* th = std::get_if<ThinkingContent>(&item)) {
        own += th->thinking;
      }
    }
    // The shape depends on what was found: any image or document makes an array, one text is moved
    // out as a plain string, and texts "a" and "b" become one string with a newline between them.
    if (!parts.empty()) {
      if (non_text) {
        converted["content"] = std::move(parts);
      } else if (parts.size() == 1) {
        converted["content"] = std::move(parts[0]["text"]);
      } else {
        std::string joined;
        for (std::size_t k = 0; k < parts.size(); ++k) {
          if (k > 0) joined += '\n';
          joined += parts[k]["text"].get_ref<const std::string&>();
        }
        converted["content"] = std::move(joined);
      }
    }
    // A turn that only calls tools gets an explicit null content instead of a missing key.
    if (assistant && converted.contains("tool_calls") && !converted.contains("content")) converted["content"] = nullptr;
    // A user message holding only tool results has neither key and is not sent itself; only its
    // follow-up messages reach the list.
    const bool sent = converted.contains("content") || converted.contains("tool_calls");
    if (o.include_reasoning) {
      std::optional<std::string> carried_reasoning;
      // When this returns false, the message and its follow-ups are both left out. The reasoning
      // to send comes back through the last argument and may differ from the message's own.
      if (!reasoning.settle(assistant, sent, has_tool_calls(converted), !followups.empty(), std::move(own),
                            carried_reasoning)) {
        continue;
      }
      if (carried_reasoning) converted["reasoning_content"] = std::move(*carried_reasoning);
    }
    if (sent) out.push_back(std::move(converted));
    for (auto& f : followups) out.push_back(std::move(f));
    // Its texts went into the list; what is left of it goes now.
    msg = Message();
  }
  join_split_tool_turns(out);
  if (o.thinking_preservation_format && *o.thinking_preservation_format != ThinkingPreservationFormat::ReasoningContent) {
    place_reasoning(out, *o.thinking_preservation_format);
  }
  return out;
}

}  // namespace tovan::wire_formats::openai
