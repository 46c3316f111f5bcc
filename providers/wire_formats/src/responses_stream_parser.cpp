/*
 * Turns the lines of a Responses event stream into message pieces, usage and errors. feed_line
 * extracts the data of a line, has it decoded into an event and passes that to handle, which emits
 * text deltas at once and stores finished output items. A closing event or "[DONE]" leads to
 * finish, which converts the stored items into a last result. The ended_ flag is shared by all
 * paths: once finish or fail has set it, later lines are ignored.
 */
#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/wire_formats/openai_responses.hpp"
#include "tovan/wire_formats/tools.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

using Event = ResponsesStreamEvent;

// The data of an event line; nothing for lines that carry none.
std::optional<std::string_view> event_data(std::string_view line) {
  if (base::trim_whitespace(line).empty() || line.starts_with(':')) return std::nullopt;
  // The form with a space is tested first so that one space after the colon is removed: "data: x"
  // and "data:x" both give "x".
  if (line.starts_with("data: ")) return line.substr(6);
  if (line.starts_with("data:")) return line.substr(5);
  // A line without a colon is taken as bare data, so "[DONE]" works without the "data:" prefix
  // too.
  if (line.find(':') == std::string_view::npos) return line;
  if (sse_field_name(line) == std::optional<std::string_view>("data")) return line;
  return std::nullopt;
}

// Writes a value with its type names spelled out. {"a":[1,null]} becomes Object {"a": Array
// [Number(1), Null]}. Strings and keys go through compact, which supplies the quotes and escapes.
void debug_into(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::null: out += "Null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "Bool(true)" : "Bool(false)"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: out += fmt::format("Number({})", compact(v)); break;
    case Json::value_t::string: out += fmt::format("String({})", compact(v)); break;
    case Json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        debug_into(e, out);
      }
      out += "]";
      break;
    }
    case Json::value_t::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += compact(Json(k));
        out += ": ";
        debug_into(e, out);
      }
      out += "}";
      break;
    }
    default: out += "Null"; break;
  }
}

}  // namespace

std::string debug_json(const Json& value) {
  std::string out;
  debug_into(value, out);
  return out;
}

void ResponsesStreamParser::feed_line(std::string_view line, std::vector<StreamResult>& out) {
  if (ended_) return;
  auto data = event_data(line);
  if (!data) return;
  if (*data == "[DONE]") {
    finished_ = true;
    finish(out);
    return;
  }
  auto event = handle_stream_event(*data);
  if (!event) {
    fail(std::move(event.error()), out);
    return;
  }
  // An event that decodes to nothing is passed over without ending the stream.
  if (*event) handle(std::move(**event), out);
}

void ResponsesStreamParser::fail(ProviderError error, std::vector<StreamResult>& out) {
  if (ended_) return;
  ended_ = true;
  out.emplace_back(std::unexpected(std::move(error)));
}

void ResponsesStreamParser::delta(std::string_view text, std::vector<StreamResult>& out) {
  // Set before the empty check, so a delta made up entirely of stripped tags still counts as
  // streamed text when finish calls output_to_message.
  text_streamed_ = true;
  std::string clean = conversation::strip_unicode_tags(text);
  if (clean.empty()) return;
  conversation::Message m = conversation::Message::assistant().with_text(std::move(clean));
  m.id = response_id_;
  out.emplace_back(StreamItem{std::move(m), std::nullopt});
}

// The mode picks both the error kind and the way the value is printed: compact JSON for
// RequestFailed, the debug_json form for a stream decode error. Both go through fail and so end
// the stream.
void ResponsesStreamParser::server_failure(std::string_view prefix, const Json& value, std::vector<StreamResult>& out) {
  if (failures_ == ServerFailures::RequestFailed) {
    fail(ProviderError::request_failed(fmt::format("{}{}", prefix, compact(value))), out);
  } else {
    fail(stream_decode_error(fmt::format("{}{}", prefix, debug_json(value))), out);
  }
}

void ResponsesStreamParser::handle(ResponsesStreamEvent event, std::vector<StreamResult>& out) {
  // Remembers the ID and model for later: deltas and the final message carry the ID, and the usage
  // record is built with the model.
  auto started = [this](const ResponseMetadata& r) {
    response_id_ = r.id;
    response_model_ = r.model;
  };
  if (auto* e = std::get_if<Event::ResponseCreated>(&event.value)) {
    started(e->response);
  } else if (auto* e = std::get_if<Event::ResponseInProgress>(&event.value)) {
    started(e->response);
  } else if (auto* e = std::get_if<Event::OutputTextDelta>(&event.value)) {
    delta(e->delta, out);
  } else if (auto* e = std::get_if<Event::RefusalDelta>(&event.value)) {
    // A refusal is shown to the user as ordinary answer text.
    delta(e->delta, out);
  } else if (auto* e = std::get_if<Event::OutputItemDone>(&event.value)) {
    items_.push_back(std::move(e->item));
  } else if (auto* e = std::get_if<Event::ResponseCompleted>(&event.value)) {
    ResponseMetadata& r = e->response;
    usage_ = stream_usage(r, response_model_, r.status);
    // The list in the closing event replaces the items gathered one by one, which prevents
    // duplicates. If it is empty, the gathered items are kept.
    if (!r.output.empty()) items_ = std::move(r.output);
    finished_ = true;
    finish(out);
  } else if (auto* e = std::get_if<Event::ResponseIncomplete>(&event.value)) {
    ResponseMetadata& r = e->response;
    // Falls back to the response status when the server gives no reason.
    std::string reason = r.incomplete_details && r.incomplete_details->reason ? *r.incomplete_details->reason : r.status;
    usage_ = stream_usage(r, response_model_, std::move(reason));
    response_id_ = r.id;
    output_limit_ = is_output_limit_incomplete(r.status, r.incomplete_details);
    if (!r.output.empty()) {
      // A call the limit cut off has partial arguments: only finished calls are kept.
      items_.clear();
      for (auto& item : r.output) {
        // Items other than function calls, such as text, are kept even when the limit cut them
        // short. A call with no status at all is dropped as well, because an empty optional
        // differs from "completed".
        const auto* call = std::get_if<ResponseOutputItemInfo::FunctionCall>(&item.value);
        if (call != nullptr && call->status != std::optional<std::string>("completed")) continue;
        items_.push_back(std::move(item));
      }
    }
    finished_ = true;
    finish(out);
  } else if (auto* e = std::get_if<Event::ResponseFailed>(&event.value)) {
    server_failure("Responses API failed: ", e->error, out);
  } else if (auto* e = std::get_if<Event::Error>(&event.value)) {
    server_failure("Responses API error: ", e->error, out);
  }
  // The remaining events carry nothing the answer needs: tool calls and text arrive whole
  // in the finished output items.
}

// Emits at most one result. Usage, the output limit flag and the items must be set before the
// call, as nothing can be added afterwards. When "[DONE]" comes without a closing event, the items
// gathered so far are used.
void ResponsesStreamParser::finish(std::vector<StreamResult>& out) {
  if (ended_) return;
  ended_ = true;
  // The streamed flag tells the conversion that the text has already gone out as deltas.
  auto content = output_to_message(std::move(items_), text_streamed_);
  items_.clear();
  if (!content) {
    out.emplace_back(std::unexpected(stream_decode_error(content.error())));
    return;
  }
  if (!content->empty()) {
    conversation::Message m = conversation::Message::assistant();
    m.content = std::move(*content);
    m.id = response_id_;
    m.metadata.output_token_limit_reached = output_limit_;
    out.emplace_back(StreamItem{std::move(m), std::move(usage_)});
  } else if (output_limit_) {
    out.emplace_back(StreamItem{conversation::Message::assistant_with_id(response_id_), std::move(usage_)});
  } else if (usage_) {
    // With no content left to send, usage still goes out in an item without a message.
    out.emplace_back(StreamItem{std::nullopt, std::move(usage_)});
  }
}

}  // namespace tovan::wire_formats::openai_responses
