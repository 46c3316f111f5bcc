/*
 * Puts cache_control markers into a JSON request body, in place. apply_cache_control marks the
 * last message that can hold a marker, an earlier one far enough back, the first system message
 * and the last tool. is_cacheable_message decides where a marker may go, and mark_cache_breakpoint
 * asks it again itself, leaving other messages unchanged.
 */
#include "tovan/conversation/cache_semantics.hpp"

#include <vector>

namespace tovan::conversation {
namespace {

constexpr size_t kBreakpointDistance = 20;

Json marker() { return Json{{"type", "ephemeral"}}; }

bool has_non_space(const std::string& s) {
  for (unsigned char c : s) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
      return true;
    }
  }
  return false;
}

// A message with string content, two tool calls and reasoning_content counts 1 + 2 + 1 = 4.
// Cacheable messages count at least 1, which the limit of 0 in apply_cache_control relies on.
size_t item_count(const Json& message) {
  if (!message.is_object()) {
    return 0;
  }
  size_t count = 0;
  if (auto c = message.find("content"); c != message.end()) {
    if (c->is_array()) {
      count += c->size();
    } else if (c->is_string()) {
      count += 1;
    }
  }
  if (auto t = message.find("tool_calls"); t != message.end() && t->is_array()) {
    count += t->size();
  }
  if (message.contains("reasoning_content")) {
    count += 1;
  }
  return count;
}

}  // namespace

bool is_cacheable_message(const Json& message) {
  if (!message.is_object()) {
    return false;
  }
  auto c = message.find("content");
  if (c == message.end()) {
    return false;
  }
  if (c->is_string()) {
    return has_non_space(c->get_ref<const std::string&>());
  }
  if (!c->is_array() || c->empty()) {
    return false;
  }
  const Json& last = c->back();
  if (!last.is_object()) {
    return false;
  }
  auto type = last.find("type");
  if (type == last.end() || !type->is_string()) {
    return false;
  }
  if (*type == "image_url") {
    return true;
  }
  if (*type == "text") {
    auto text = last.find("text");
    return text != last.end() && text->is_string() && has_non_space(text->get_ref<const std::string&>());
  }
  return false;
}

void mark_cache_breakpoint(Json& message) {
  if (!is_cacheable_message(message)) {
    return;
  }
  Json& content = message["content"];
  if (content.is_array()) {
    content.back()["cache_control"] = marker();
  } else {
    Json part = Json::object();
    part["type"] = "text";
    // Copies the string before `content`, a reference to the same slot, is overwritten below.
    part["text"] = content;
    part["cache_control"] = marker();
    content = Json::array({std::move(part)});
  }
}

void apply_cache_control(Json& body) {
  if (!body.is_object()) {
    return;
  }
  if (auto m = body.find("messages"); m != body.end() && m->is_array()) {
    Json& messages = *m;
    std::vector<size_t> totals(messages.size());
    size_t running = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
      running += item_count(messages[i]);
      totals[i] = running;
    }
    for (size_t i = messages.size(); i-- > 0;) {
      if (!is_cacheable_message(messages[i])) {
        continue;
      }
      mark_cache_breakpoint(messages[i]);
      // With running totals 10, 18, 35 and the last message marked, the limit is 15: the second
      // message (18) is too near, the first (10) gets the other marker. Up to a total of 20 the
      // limit is 0, which no cacheable message meets, so there is no second marker.
      const size_t limit = totals[i] < kBreakpointDistance ? 0 : totals[i] - kBreakpointDistance;
      for (size_t j = i; j-- > 0;) {
        if (totals[j] <= limit && is_cacheable_message(messages[j])) {
          mark_cache_breakpoint(messages[j]);
          break;
        }
      }
      break;
    }
    for (auto& message : messages) {
      if (message.is_object()) {
        // The search ends at the first system message, markable or not. One already marked above
        // just gets the same marker again.
        if (auto role = message.find("role"); role != message.end() && *role == "system") {
          mark_cache_breakpoint(message);
          break;
        }
      }
    }
  }
  if (auto t = body.find("tools"); t != body.end() && t->is_array() && !t->empty()) {
    Json& last = t->back();
    if (last.is_object()) {
      if (auto f = last.find("function"); f != last.end() && f->is_object()) {
        (*f)["cache_control"] = marker();
      }
    }
  }
}

}  // namespace tovan::conversation
