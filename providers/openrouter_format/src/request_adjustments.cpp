/*
 * Fits a finished chat-completions body to OpenRouter by changing it in place. adjust_request
 * applies the steps in order, some depending on the model name's prefix, and passes on the answer
 * of apply_reasoning, which tells the provider whether a refused request may be tried again with
 * reasoning on. The Gemini steps also need the original messages, because the reasoning details
 * are taken from there and matched to the body by position.
 */
#include "tovan/openrouter_format/request_adjustments.hpp"

#include "tovan/conversation/cache_semantics.hpp"
#include "tovan/provider/model_capabilities.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::openrouter_format {

using namespace tovan::conversation;

namespace {

// The n-th message accepted here is paired with the n-th assistant entry of the body. Accepting a
// message that has no entry there, such as one with only empty text, would shift all later details
// by one.
bool counts_as_answer(const Message& m) {
  if (m.role != Role::Assistant || !m.metadata.agent_visible) return false;
  for (const auto& c : m.content) {
    if (const auto* t = std::get_if<TextContent>(&c); t != nullptr && !t->text.empty()) return true;
    if (std::holds_alternative<ImageContent>(c)) return true;
    if (const auto* r = std::get_if<ToolRequest>(&c); r != nullptr && r->tool_call) return true;
  }
  return false;
}

}  // namespace

std::optional<Json> assistant_reasoning_details(const Message& message) {
  for (const auto& c : message.content) {
    const auto* r = std::get_if<ToolRequest>(&c);
    if (r == nullptr || !r->metadata || !r->metadata->is_object()) continue;
    auto it = r->metadata->find("reasoning_details");
    if (it != r->metadata->end() && it->is_array()) return *it;
  }
  return std::nullopt;
}

void restore_reasoning_details(Json& body, const std::vector<Message>& messages) {
  std::vector<std::optional<Json>> found;
  for (const auto& m : messages) {
    // Answers without details are stored as empty values to keep their place: with details on the
    // first and third answers, the second entry uses up the empty one and stays unchanged.
    if (counts_as_answer(m)) found.push_back(assistant_reasoning_details(m));
  }
  auto list = body.find("messages");
  if (list == body.end() || !list->is_array()) return;
  std::size_t next = 0;
  for (auto& m : *list) {
    if (next >= found.size()) break;
    if (!m.is_object() || !m.contains("role") || m["role"] != "assistant") continue;
    if (const auto& details = found[next++]) m["reasoning_details"] = *details;
  }
}

bool apply_reasoning(Json& body, const provider::ModelConfig& config) {
  const auto effort = config.thinking_effort();
  if (!effort || !body.is_object()) return false;
  // A "reasoning" value already in the body wins over the effort setting. The result is false even
  // if that value switches reasoning off, so the fallback never overrides it.
  if (body.contains("reasoning")) {
    provider::swap_remove(body, "reasoning_effort");
    return false;
  }
  std::optional<std::string> given;
  // The key is removed whatever its type, but only a string is carried over into the "reasoning"
  // object.
  if (auto removed = provider::swap_remove(body, "reasoning_effort"); removed && removed->is_string()) {
    given = removed->get<std::string>();
  }
  using E = provider::ThinkingEffort;
  // The settings' own decision: Claude, Gemini 3 and Grok models reason as well as the
  // OpenAI family does.
  const bool reasoning = provider::is_reasoning_model(config);
  if (*effort == E::Off) {
    if (!reasoning) return false;
    // An effort word already in the body is kept even with the setting at Off, and reasoning then
    // does not count as switched off.
    if (given) {
      body["reasoning"] = Json{{"effort", *given}};
      return false;
    }
    body["reasoning"] = Json{{"enabled", false}};
    return true;
  }
  if (given) {
    body["reasoning"] = Json{{"effort", *given}};
  } else if (reasoning) {
    // Off was handled above, so whatever is left after the three named levels becomes "xhigh".
    const char* word = *effort == E::Low ? "low" : *effort == E::Medium ? "medium" : *effort == E::High ? "high" : "xhigh";
    body["reasoning"] = Json{{"effort", word}};
  }
  return false;
}

bool adjust_request(Json& body, const provider::ModelConfig& config, std::string_view session_id,
                    const std::vector<Message>& messages) {
  if (body.is_object() && !session_id.empty()) {
    body["user"] = std::string(session_id);
    body["session_id"] = std::string(session_id);
  }
  const std::string& model = config.model_name;
  if (model.starts_with("anthropic/") && config.request_param_flag("disable_prompt_cache") != true) {
    conversation::apply_cache_control(body);
  }
  if (model.starts_with("google/gemini") && body.is_object()) {
    replace_schema_refs(body);
    restore_reasoning_details(body, messages);
  }
  const bool switched_off = apply_reasoning(body, config);
  if (body.is_object()) {
    // Both keys are set last and overwrite values that were already in the body.
    body["transforms"] = Json::array({"middle-out"});
    body["usage"] = Json{{"include", true}};
  }
  return switched_off;
}

}  // namespace tovan::openrouter_format
