/*
 * Builds the tracing spans for a reply, for its stream and for each provider request, and turns
 * messages and usage into their attributes. Each opener declares the attributes not yet known as
 * empty, and the record functions or the opener itself fill them in later. So a span has to be
 * opened first, then given its input, then its response and usage. Message text goes into a span
 * here only when content capture is on, but the helpers that return JSON strings do not check this
 * themselves. The functions keep no state between calls; the output accumulator belongs to the
 * caller.
 */
#include "tovan/agent/reply_telemetry.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/log_target.hpp>
#include <tovan/base/text.hpp>
#include <tovan/conversation/json.hpp>
#include <tovan/gen_ai_telemetry/message_json.hpp>
#include <tovan/gen_ai_telemetry/span_attributes.hpp>
#include <tovan/log/log.hpp>

namespace tovan::agent {
namespace {

using conversation::Json;

// A variable that is set but holds invalid UTF-8 counts as unset, so the caller moves on to its
// next fallback.
std::optional<std::string> utf8_variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !base::is_valid_utf8(v)) {
    return std::nullopt;
  }
  return std::string(v);
}

}  // namespace

// USER wins over LOGNAME. With USER unset or not UTF-8 and LOGNAME=ann the result is "ann"; with
// neither usable it is "unknown".
std::string current_user() {
  if (auto user = utf8_variable("USER")) {
    return *user;
  }
  if (auto logname = utf8_variable("LOGNAME")) {
    return *logname;
  }
  return "unknown";
}

std::string host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The size passed leaves out the last byte, which stays zero from the initializer, so the buffer
  // is terminated even if a long name is cut off without a terminator.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) {
    return {};
  }
  return base::to_valid_utf8(buffer);
}

// Uses the recipe's title when it is a string. A missing recipe, one that is not an object, or a
// title of another type falls back to "tovan".
std::string agent_name(const session_record::Session& session) {
  if (session.recipe && session.recipe->is_object()) {
    auto title = session.recipe->find("title");
    if (title != session.recipe->end() && title->is_string()) {
      return title->get<std::string>();
    }
  }
  return "tovan";
}

// An unset option records nothing, so its attribute stays empty and does not show a made-up
// default.
void record_model_config_attributes(log::Span& span, const provider::ModelConfig& config) {
  if (config.temperature) {
    span.record("gen_ai.request.temperature", static_cast<double>(*config.temperature));
  }
  if (config.max_tokens) {
    span.record("gen_ai.request.max_tokens", *config.max_tokens);
  }
}

void record_usage_attributes(log::Span& span, const conversation::Usage& usage) {
  gen_ai_telemetry::record_usage_attributes(span, usage);
}

// Wraps the text as a one-element message array: "hi" becomes an array holding one object with
// role "user" and content "hi".
std::string user_input_messages(std::string_view text) {
  Json entry = Json::object();
  entry["role"] = "user";
  entry["content"] = text;
  return conversation::compact_json(Json::array({std::move(entry)}));
}

std::string gen_ai_output_messages(std::string_view text) { return gen_ai_telemetry::output_messages_json(text); }

// Only the session id and the operation name are known at this point. record_reply_input later
// fills the three input fields; the agent name, the outputs and the token counts are also left for
// later.
log::Span open_reply_span(const log::Context& parent, std::string_view session_id) {
  return TOVAN_SPAN_IN(parent, log::Level::info, kLogTarget, "reply", {"user_message", log::empty},
                       {"trace_input", log::empty}, {"trace_output", log::empty}, {"session.id", session_id},
                       {"gen_ai.operation.name", "invoke_agent"}, {"gen_ai.agent.name", log::empty},
                       {"gen_ai.input.messages", log::empty}, {"gen_ai.output.messages", log::empty},
                       {"gen_ai.usage.input_tokens", log::empty}, {"gen_ai.usage.output_tokens", log::empty});
}

// The same text fills three attributes, twice as plain text and once as a JSON message array. The
// early return also avoids building that JSON when it would not be recorded.
void record_reply_input(log::Span& span, std::string_view user_text) {
  if (!span.is_enabled() || !capture_message_content_enabled()) {
    return;
  }
  span.record({{"user_message", user_text},
               {"trace_input", user_text},
               {"gen_ai.input.messages", user_input_messages(user_text)}});
}

// The model attribute is an empty string when no model config is given, while temperature and max
// tokens then stay empty fields.
log::Span open_reply_stream_span(const log::Context& parent, const ReplyStreamSpanInput& input) {
  const std::string model = input.model_config ? input.model_config->model_name : std::string();
  auto span = TOVAN_SPAN_IN(
      parent, log::Level::info, kLogTarget, "reply_stream", {"trace_output", log::empty},
      {"session.id", input.session_id}, {"session.user", current_user()}, {"session.host", host_name()},
      {"session.agent_type", "tovan"}, {"gen_ai.operation.name", "invoke_agent"}, {"gen_ai.agent.name", log::empty},
      {"gen_ai.conversation.id", input.session_id}, {"gen_ai.request.model", model},
      {"gen_ai.request.temperature", log::empty}, {"gen_ai.request.max_tokens", log::empty},
      {"gen_ai.provider.name", input.provider_name}, {"gen_ai.input.messages", log::empty},
      {"gen_ai.output.messages", log::empty}, {"gen_ai.response.finish_reasons", log::empty},
      {"gen_ai.response.id", log::empty}, {"gen_ai.usage.input_tokens", log::empty},
      {"gen_ai.usage.output_tokens", log::empty});
  // Returning here spares a disabled span the conversation repair and the JSON building below.
  if (!span.is_enabled()) {
    return span;
  }
  if (input.model_config) {
    record_model_config_attributes(span, *input.model_config);
  }
  span.record("gen_ai.agent.name", input.agent_name);
  if (input.conversation && capture_message_content_enabled()) {
    // The repair result is kept in a local because messages and the iterator below refer into it.
    // The caller's conversation is const and stays as it was.
    const auto repaired = conversation::fix_conversation(*input.conversation);
    const auto& messages = repaired.conversation.messages();
    // Searching from the back finds the latest user message: for user, assistant, user, assistant
    // it picks the third. Without a user message the input attribute stays empty.
    auto newest = std::find_if(messages.rbegin(), messages.rend(),
                               [](const conversation::Message& m) { return m.role == conversation::Role::User; });
    if (newest != messages.rend()) {
      span.record("gen_ai.input.messages", user_input_messages(newest->as_concat_text()));
    }
  }
  return span;
}

// Whether content is recorded is decided by the capture argument, not looked up here. Unlike the
// reply stream span, this one records every message in sent, as given and in order, not just the
// newest user text.
log::Span open_provider_request_span(const log::Context& parent, std::string_view session_id,
                                     std::string_view provider_name, const provider::ModelConfig& config,
                                     const std::vector<conversation::Message>& sent, bool capture) {
  auto span = TOVAN_SPAN_IN(
      parent, log::Level::info, kReplyPartsLogTarget, "stream_response_from_provider", {"session.id", session_id},
      {"gen_ai.conversation.id", session_id}, {"gen_ai.operation.name", "chat"},
      {"gen_ai.provider.name", provider_name}, {"gen_ai.request.model", config.model_name},
      {"gen_ai.request.stream", true}, {"gen_ai.request.temperature", log::empty},
      {"gen_ai.request.max_tokens", log::empty}, {"gen_ai.response.model", log::empty},
      {"gen_ai.response.finish_reasons", log::empty}, {"gen_ai.response.id", log::empty},
      {"gen_ai.usage.input_tokens", log::empty}, {"gen_ai.usage.output_tokens", log::empty},
      {"gen_ai.usage.cache_read.input_tokens", log::empty}, {"gen_ai.usage.cache_creation.input_tokens", log::empty},
      {"gen_ai.input.messages", log::empty}, {"gen_ai.output.messages", log::empty});
  if (!span.is_enabled()) {
    return span;
  }
  record_model_config_attributes(span, config);
  if (capture) {
    Json forms = Json::array();
    for (const auto& m : sent) {
      forms.push_back(gen_ai_telemetry::message_json(m));
    }
    span.record("gen_ai.input.messages", conversation::compact_json(forms));
  }
  return span;
}

// Finish reasons and response id are recorded only if the provider gave them; the reasons are
// stored as JSON text in a single attribute.
void record_response_attributes(log::Span& span, const provider::ProviderUsage& usage) {
  if (!span.is_enabled()) {
    return;
  }
  span.record("gen_ai.response.model", usage.model);
  record_usage_attributes(span, usage.usage);
  if (usage.finish_reasons) {
    span.record("gen_ai.response.finish_reasons", conversation::compact_json(Json(*usage.finish_reasons)));
  }
  if (usage.response_id) {
    span.record("gen_ai.response.id", *usage.response_id);
  }
}

// The first message is copied whole; later ones add only their content, so its role and other
// fields stay those of the first. Parts are appended, not joined: text chunks "Hel" and "lo"
// remain two entries.
void accumulate_output_message(std::optional<conversation::Message>& accumulator,
                               const conversation::Message& message) {
  if (!accumulator) {
    accumulator = message;
    return;
  }
  accumulator->content.insert(accumulator->content.end(), message.content.begin(), message.content.end());
}

// The finish reason is derived from the content, not from what the provider reported: one tool
// request among several text parts is enough for "tool_call", and a message without any gives
// "stop".
std::string output_messages_json(const conversation::Message& message) {
  Json form = gen_ai_telemetry::message_json(message);
  bool calls_tool = std::any_of(message.content.begin(), message.content.end(), [](const auto& c) {
    return std::holds_alternative<conversation::ToolRequest>(c);
  });
  form["finish_reason"] = calls_tool ? "tool_call" : "stop";
  return conversation::compact_json(Json::array({std::move(form)}));
}

}  // namespace tovan::agent
