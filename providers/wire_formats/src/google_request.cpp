/*
 * Builds the JSON body of a Google request from the conversation, the tools and the model
 * settings. create_request first picks the messages to send, then looks backwards for the last
 * user message that holds more than tool responses, and converts the picked messages in order. The
 * conversion state carries the position of that message, which decides where thought signatures
 * are sent, and the sanitized names of earlier tool calls, which later tool responses look up by
 * id. Generation settings depend on the lowercased model name, matched by prefix.
 */
#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/wire_formats/google.hpp"
#include "tovan/wire_formats/log_target.hpp"
#include "tovan/wire_formats/tools.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::wire_formats::google {

using namespace tovan::provider;

using namespace tovan::conversation;

namespace {

constexpr std::int32_t kDefaultBudget = 8192;

Json text_part(std::string text) { return Json{{"text", std::move(text)}}; }

Json inline_data_part(const std::string& mime, const std::string& data) {
  Json inner = Json::object();
  inner["mime_type"] = mime;
  inner["data"] = data;
  return Json{{"inline_data", std::move(inner)}};
}

// Media nested in a function response uses camel case keys, unlike inline_data_part for media that
// stands directly in a message.
Json response_media(const std::string& mime, const std::string& data) {
  Json inner = Json::object();
  inner["mimeType"] = mime;
  inner["data"] = data;
  return Json{{"inlineData", std::move(inner)}};
}

std::optional<std::string> stored_signature(const std::optional<Json>& metadata) {
  if (!metadata || !metadata->is_object()) return std::nullopt;
  auto it = metadata->find("thoughtSignature");
  if (it == metadata->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Picks a message if the agent may see it and it has an item besides confirmations and required
// actions; one with no items is left out. Positions used later count picked messages, not the
// caller's list.
bool is_selected(const Message& m) {
  if (!m.metadata.agent_visible) return false;
  for (const auto& item : m.content) {
    if (!std::holds_alternative<ToolConfirmationRequest>(item) && !std::holds_alternative<ActionRequired>(item)) {
      return true;
    }
  }
  return false;
}

// Media counts as well as text. A user message with nothing but tool responses does not, so a
// chain of tool calls stays part of the turn that began it.
bool has_user_text(const Message& m) {
  if (m.role != Role::User) return false;
  for (const auto& item : m.content) {
    if (!std::holds_alternative<ToolResponse>(item)) return true;
  }
  return false;
}

// Data of another type is replaced by a note, so the model learns that the document exists: a
// text/csv file named a.csv gives a text starting with [document "a.csv" (text/csv) not sent.
Json document_part(const DocumentContent& doc) {
  if (doc.mime_type == "application/pdf") return inline_data_part(doc.mime_type, doc.data);
  std::string text = doc.name ? fmt::format("[document \"{}\" ({}) not sent: ", *doc.name, doc.mime_type)
                              : fmt::format("[document ({}) not sent: ", doc.mime_type);
  text += "only application/pdf documents can be sent to this provider]";
  return text_part(std::move(text));
}

Json declarations(const std::vector<ToolDefinition>& tools) {
  Json list = Json::array();
  for (const auto& tool : tools) {
    Json d = Json::object();
    d["name"] = tool.name;
    d["description"] = tool.description ? Json(*tool.description) : Json(nullptr);
    if (tool.input_schema.is_object()) {
      auto props = tool.input_schema.find("properties");
      // A tool without parameters gets no schema at all, rather than an object schema with empty
      // properties.
      if (props != tool.input_schema.end() && props->is_object() && !props->empty()) {
        d["parametersJsonSchema"] = tool.input_schema;
      }
    }
    list.push_back(std::move(d));
  }
  return list;
}

// The request parameter goes before the configured value, and that before the default. Zero is
// kept. A negative choice falls to the default and not to the next source: a parameter of -1 with
// 2000 configured gives 8192.
std::int32_t thinking_budget(const ModelConfig& config, std::optional<std::int32_t> configured) {
  const std::int32_t chosen = config.request_param_i32("thinking_budget").value_or(configured.value_or(kDefaultBudget));
  if (chosen >= 0) return chosen;
  log_event(LogLevel::Warn, kGoogleLogTarget,
            fmt::format("Invalid thinking budget '{}' for model '{}'. Must be >= 0. Using '{}'.", chosen,
                        config.model_name, kDefaultBudget));
  return kDefaultBudget;
}

Json level_config(const char* level, bool include) {
  Json t = Json::object();
  t["thinkingLevel"] = level;
  t["includeThoughts"] = include;
  return t;
}

Json budget_config(std::int32_t budget, bool include) {
  Json t = Json::object();
  t["thinkingBudget"] = budget;
  t["includeThoughts"] = include;
  return t;
}

// Expects m in lower case, since the prefixes are. Thinking counts as wanted unless reasoning is
// false or the effort is Off, so an unset effort can still give gemini-2.5 models a budget.
std::optional<Json> thinking_config(const ModelConfig& config, const std::string& m,
                                    std::optional<std::int32_t> configured) {
  const auto effort = config.thinking_effort();
  const bool wanted = config.reasoning != false && effort != ThinkingEffort::Off;
  if (wanted) {
    if (m.starts_with("gemini-3")) {
      if (!effort) return std::nullopt;
      switch (*effort) {
        case ThinkingEffort::Low:
          return level_config("low", true);
        case ThinkingEffort::Medium:
          // The prefix covers gemini-3-pro names but not, say, gemini-3.1-pro, which keeps medium.
          return level_config(m.starts_with("gemini-3-pro") ? "low" : "medium", true);
        case ThinkingEffort::High:
        case ThinkingEffort::Max:
          return level_config("high", true);
        case ThinkingEffort::Off:
          return std::nullopt;
      }
    }
    if (m.starts_with("gemini-2.5")) return budget_config(thinking_budget(config, configured), true);
    return std::nullopt;
  }
  // Reached when thinking is not wanted. Models outside these prefixes, gemini-2.5-pro among them,
  // get no setting, so the request says nothing about thinking.
  if (m.starts_with("gemini-3.5") || m.starts_with("gemini-3.6")) return level_config("minimal", false);
  if (m.starts_with("gemini-2.5-flash")) return budget_config(0, false);
  return std::nullopt;
}

Json generation_config(const ModelConfig& config, std::optional<std::int32_t> configured) {
  const std::string m = base::ascii_lower(config.model_name);
  Json g = Json::object();
  if (!m.starts_with("gemini-3") && config.temperature) g["temperature"] = json::widened_f32(*config.temperature);
  g["maxOutputTokens"] = config.max_tokens.value_or(4096);
  if (auto t = thinking_config(config, m, configured)) g["thinkingConfig"] = std::move(*t);
  return g;
}

// The text and media of a tool result.
void response_contents(const CallToolResult& result, bool gemini3, std::vector<Json>& media, Json& parts,
                       std::string& text) {
  std::vector<std::string> texts;
  // For gemini-3 the media is handed back to be nested in the function response. For other models
  // it goes straight into the message's parts, and so stands before the response part, which the
  // caller adds afterwards.
  auto add_medium = [&](const std::string& mime, const std::string& data) {
    if (gemini3) {
      media.push_back(response_media(mime, data));
    } else {
      parts.push_back(inline_data_part(mime, data));
    }
  };
  for (const auto& item : result.content) {
    if (const auto* t = std::get_if<TextContent>(&item)) {
      texts.push_back(t->text);
    } else if (const auto* image = std::get_if<ImageContent>(&item)) {
      add_medium(image->mime_type, image->data);
    } else if (const auto* resource = std::get_if<EmbeddedResource>(&item)) {
      const auto* blob = std::get_if<BlobResourceContents>(&resource->resource);
      if (blob != nullptr && blob->mime_type && !blob->mime_type->empty()) {
        add_medium(*blob->mime_type, blob->blob);
      } else {
        texts.push_back(resource_to_text(*resource));
      }
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text += '\n';
    text += texts[i];
  }
}

}  // namespace

Json function_response_part(std::string_view id, std::string_view name, std::string_view text,
                            std::vector<Json> media) {
  Json inner = Json::object();
  inner["id"] = id;
  inner["name"] = name;
  inner["response"] = Json{{"content", Json{{"text", text}}}};
  if (!media.empty()) inner["parts"] = Json(std::move(media));
  return Json{{"functionResponse", std::move(inner)}};
}

void set_thought_signature(Json& part, std::string_view signature) { part["thoughtSignature"] = signature; }

// Converts one message, and must see messages in conversation order, since a call's name is
// recorded here and read when its response comes. Returns nothing when no part results, so that no
// content with an empty parts list is sent.
std::optional<Json> message_to_content(ConversionState& state, std::size_t position, const Message& message) {
  // With no such user message, every position counts as current. With user text at 0, a call at 1
  // and its response at 2, the index is 0 and all three are current.
  const bool current = !state.last_user_index || position >= *state.last_user_index;
  // Stays true until the message's first valid tool call has been handled: that call alone may get
  // the dummy signature, and only if it has none stored.
  bool dummy = current && message.role == Role::Assistant;
  Json parts = Json::array();
  for (const auto& item : message.content) {
    if (const auto* t = std::get_if<TextContent>(&item)) {
      if (!t->text.empty()) parts.push_back(text_part(t->text));
    } else if (const auto* image = std::get_if<ImageContent>(&item)) {
      parts.push_back(inline_data_part(image->mime_type, image->data));
    } else if (const auto* doc = std::get_if<DocumentContent>(&item)) {
      parts.push_back(document_part(*doc));
    } else if (const auto* request = std::get_if<ToolRequest>(&item)) {
      // A failed call goes out as text and records no name, so a response to it falls back to its
      // id as the name below.
      if (!request->tool_call) {
        parts.push_back(text_part("Error: " + error_data_text(request->tool_call.error())));
        continue;
      }
      const std::string name = sanitize_function_name(request->tool_call->name);
      state.call_names[request->id] = name;
      Json call = Json::object();
      call["id"] = request->id;
      call["name"] = name;
      const auto& args = request->tool_call->arguments;
      if (args && !(args->is_object() && args->empty())) call["args"] = *args;
      Json part = Json{{"functionCall", std::move(call)}};
      if (current) {
        if (auto signature = stored_signature(request->metadata)) {
          set_thought_signature(part, *signature);
        } else if (dummy) {
          set_thought_signature(part, kDummySignature);
        }
      }
      dummy = false;
      parts.push_back(std::move(part));
    } else if (const auto* response = std::get_if<ToolResponse>(&item)) {
      auto known = state.call_names.find(response->id);
      const std::string& name = known != state.call_names.end() ? known->second : response->id;
      std::string text;
      std::vector<Json> media;
      if (!response->tool_result) {
        text = "Error: " + error_data_text(response->tool_result.error());
      } else {
        response_contents(*response->tool_result, state.gemini3, media, parts, text);
        // A result with media alone, or with nothing, would otherwise send an empty text.
        if (text.empty()) text = "Tool call is done.";
      }
      Json part = function_response_part(response->id, name, text, std::move(media));
      if (current) {
        if (auto signature = stored_signature(response->metadata)) set_thought_signature(part, *signature);
      }
      parts.push_back(std::move(part));
    }
  }
  if (parts.empty()) return std::nullopt;
  Json content = Json::object();
  content["role"] = message.role == Role::User ? "user" : "model";
  content["parts"] = std::move(parts);
  return content;
}

std::expected<Json, std::string> create_request(const ModelConfig& config, std::string_view system,
                                                const std::vector<Message>& messages,
                                                const std::vector<ToolDefinition>& tools,
                                                std::optional<std::int32_t> budget) {
  std::vector<const Message*> selected;
  for (const auto& m : messages) {
    if (is_selected(m)) selected.push_back(&m);
  }
  ConversionState state;
  state.gemini3 = base::ascii_lower(config.model_name).starts_with("gemini-3");
  // Runs i one above the index, because an unsigned index counted down past 0 would wrap and not
  // end the loop.
  for (std::size_t i = selected.size(); i > 0; --i) {
    if (has_user_text(*selected[i - 1])) {
      state.last_user_index = i - 1;
      break;
    }
  }
  Json contents = Json::array();
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (auto content = message_to_content(state, i, *selected[i])) contents.push_back(std::move(*content));
  }

  Json body = Json::object();
  body["systemInstruction"] = Json{{"parts", Json::array({text_part(std::string(system))})}};
  body["contents"] = std::move(contents);
  if (!tools.empty()) body["tools"] = Json{{"functionDeclarations", declarations(tools)}};
  body["generationConfig"] = generation_config(config, budget);
  return body;
}

}  // namespace tovan::wire_formats::google
