/*
 * Folds an event-stream body into one answer object. gather_answer cuts the body into lines,
 * gather_line appends each event's fragments to a shared Gathered, and the joined strings then
 * become the items of content_list. Fragments are joined by plain appending, so lines must be
 * taken in body order. A line that is no usable event is passed over without an error.
 */
#include <string>

#include "tovan/snowflake/wire_format.hpp"

namespace tovan::snowflake::wire {
namespace {

struct Gathered {
  std::string text;
  std::string tool_id;
  std::string tool_name;
  std::string input;
};

void append_text_member(std::string& to, const Json& item, std::string_view key) {
  const auto it = item.find(key);
  if (it != item.end() && it->is_string()) to += it->get_ref<const std::string&>();
}

void gather_line(std::string_view line, Gathered& g) {
  // The space after the colon is required; other lines, blank ones included, carry nothing to
  // gather.
  if (line.size() < 6 || !line.starts_with("data: ")) return;
  const Json event = Json::parse(line.substr(6), nullptr, false);
  // A failed parse is discarded and so is no object, which drops an end marker such as [DONE]
  // here.
  if (!event.is_object()) return;
  const auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return;
  const Json& choice = choices->front();
  if (!choice.is_object()) return;
  const auto delta = choice.find("delta");
  if (delta == choice.end() || !delta->is_object()) return;
  // Set once a text item is found in the list, so that a delta giving "Hel" in both content_list
  // and content adds it once.
  bool had_text = false;
  if (const auto list = delta->find("content_list"); list != delta->end() && list->is_array()) {
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      const auto type = item.find("type");
      const bool typed = type != item.end() && type->is_string();
      if (typed && type->get_ref<const std::string&>() == "text") {
        const auto text = item.find("text");
        if (text != item.end() && text->is_string()) {
          g.text += text->get_ref<const std::string&>();
          had_text = true;
        }
      } else if (typed && type->get_ref<const std::string&>() == "tool_use") {
        append_text_member(g.tool_id, item, "tool_use_id");
        append_text_member(g.tool_name, item, "name");
        append_text_member(g.input, item, "input");
      } else {
        // Follow-up fragments of a tool call come without the tool_use type.
        append_text_member(g.tool_name, item, "name");
        append_text_member(g.tool_id, item, "tool_use_id");
        append_text_member(g.input, item, "input");
      }
    }
  }
  if (!had_text) append_text_member(g.text, *delta, "content");
}

}  // namespace

Json gather_answer(std::string_view body) {
  Gathered g;
  while (!body.empty()) {
    const auto nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
    // On a last line without a newline a carriage return stays, which does no harm as JSON takes
    // it for whitespace.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    gather_line(line, g);
  }
  Json list = Json::array();
  if (!g.text.empty()) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = g.text;
    list.push_back(std::move(item));
  }
  // A tool call needs both an id and a name; without either one its input is dropped too.
  if (!g.tool_id.empty() && !g.tool_name.empty()) {
    Json input = Json::object();
    if (!g.input.empty()) {
      // Fragments such as {"a": and 1} are no JSON singly, so the input is parsed only once it is
      // joined. Text that still fails is kept under raw_input.
      input = Json::parse(g.input, nullptr, false);
      if (input.is_discarded()) input = Json{{"raw_input", g.input}};
    }
    Json item = Json::object();
    item["type"] = "tool_use";
    item["tool_use_id"] = g.tool_id;
    item["name"] = g.tool_name;
    item["input"] = std::move(input);
    list.push_back(std::move(item));
  }
  // Keeps content_list from being empty: a body without events yields one empty text item, which
  // read_item passes over.
  if (list.empty()) list.push_back(Json{{"type", "text"}, {"text", ""}});
  Json answer = Json::object();
  answer["role"] = "assistant";
  // The text may be moved only here, after the text item above has taken its copy.
  answer["content"] = std::move(g.text);
  answer["content_list"] = std::move(list);
  return answer;
}

}  // namespace tovan::snowflake::wire
