/*
 * Decodes one event of a Responses API stream from its JSON text into a typed
 * ResponsesStreamEvent. handle_stream_event parses the text and skips what it does not know;
 * from_json then matches the "type" tag against kEventTypes, and the position found there selects
 * the fields that read_fields reads. All field reads go through one ObjectReader, and its finish()
 * gives the final result. Text that is not JSON, or a known event with bad fields, becomes a
 * ProviderError.
 */
#include <fmt/format.h>

#include <array>

#include "tovan/base/try.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/json/document.hpp"
#include "tovan/json/variant.hpp"
#include "tovan/wire_formats/openai_responses.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

using json::Node;
using json::ObjectReader;
using json::Result;
using Event = ResponsesStreamEvent;

// The order matters: an entry's position is the case number in read_fields.
// "response.output_text.delta" is at position 4 and is read by case 4, so a type inserted in the
// middle shifts every case after it. The array size has to change along with the list.
constexpr std::array<std::string_view, 17> kEventTypes{
    "response.created",
    "response.in_progress",
    "response.output_item.added",
    "response.content_part.added",
    "response.output_text.delta",
    "response.output_item.done",
    "response.content_part.done",
    "response.output_text.done",
    "response.completed",
    "response.incomplete",
    "response.failed",
    "response.function_call_arguments.delta",
    "response.function_call_arguments.done",
    "response.refusal.delta",
    "response.refusal.done",
    "error",
    "keepalive",
};

// Shared by the events that carry a whole response record. The event returned here only counts
// once from_json has passed it through r.finish().
template <class T>
T response_event(ObjectReader& r) {
  T e;
  e.sequence_number = r.required<std::int32_t>("sequence_number");
  e.response = r.required<ResponseMetadata>("response");
  return e;
}

template <class T>
T item_event(ObjectReader& r) {
  T e;
  e.sequence_number = r.required<std::int32_t>("sequence_number");
  e.output_index = r.required<std::int32_t>("output_index");
  e.item = r.required<ResponseOutputItemInfo>("item");
  return e;
}

// The fields that every event about one content part starts with.
template <class T>
T part_event_head(ObjectReader& r) {
  T e;
  e.sequence_number = r.required<std::int32_t>("sequence_number");
  e.item_id = r.required<std::string>("item_id");
  e.output_index = r.required<std::int32_t>("output_index");
  e.content_index = r.required<std::int32_t>("content_index");
  return e;
}

template <class T>
T part_event(ObjectReader& r) {
  T e = part_event_head<T>(r);
  e.part = r.required<ContentBlockPart>("part");
  return e;
}

// The case numbers are positions in kEventTypes. Each case reads its fields in place and reports
// nothing itself; the reader is finished by the caller.
decltype(Event::value) read_fields(std::size_t variant, ObjectReader& r) {
  switch (variant) {
    case 0: return response_event<Event::ResponseCreated>(r);
    case 1: return response_event<Event::ResponseInProgress>(r);
    case 2: return item_event<Event::OutputItemAdded>(r);
    case 3: return part_event<Event::ContentBlockPartAdded>(r);
    case 4: {
      auto e = part_event_head<Event::OutputTextDelta>(r);
      e.delta = r.required<std::string>("delta");
      // Log probabilities stay raw JSON and may be absent, as may the field after them; the text
      // delta itself is required.
      e.logprobs = r.optional<std::vector<Json>>("logprobs");
      e.obfuscation = r.optional<std::string>("obfuscation");
      return e;
    }
    case 5: return item_event<Event::OutputItemDone>(r);
    case 6: return part_event<Event::ContentBlockPartDone>(r);
    case 7: {
      auto e = part_event_head<Event::OutputTextDone>(r);
      e.text = r.required<std::string>("text");
      e.logprobs = r.optional<std::vector<Json>>("logprobs");
      return e;
    }
    case 8: return response_event<Event::ResponseCompleted>(r);
    case 9: return response_event<Event::ResponseIncomplete>(r);
    // Unlike the completed and incomplete events, a failed one is read for its "error" value and
    // not for a response record. The error is kept as raw JSON, so its shape is not checked here.
    case 10: {
      Event::ResponseFailed e;
      e.sequence_number = r.required<std::int32_t>("sequence_number");
      e.error = r.required<Json>("error");
      return e;
    }
    case 11: {
      Event::FunctionCallArgumentsDelta e;
      e.sequence_number = r.required<std::int32_t>("sequence_number");
      e.item_id = r.required<std::string>("item_id");
      e.output_index = r.required<std::int32_t>("output_index");
      e.delta = r.required<std::string>("delta");
      e.obfuscation = r.optional<std::string>("obfuscation");
      return e;
    }
    case 12: {
      Event::FunctionCallArgumentsDone e;
      e.sequence_number = r.required<std::int32_t>("sequence_number");
      e.item_id = r.required<std::string>("item_id");
      e.output_index = r.required<std::int32_t>("output_index");
      e.arguments = r.required<std::string>("arguments");
      return e;
    }
    case 13: {
      auto e = part_event_head<Event::RefusalDelta>(r);
      e.delta = r.required<std::string>("delta");
      return e;
    }
    case 14: {
      auto e = part_event_head<Event::RefusalDone>(r);
      e.refusal = r.required<std::string>("refusal");
      return e;
    }
    case 15: return Event::Error{r.required<Json>("error")};
    // Position 16, "keepalive", lands here. It is the one event whose sequence number is read as
    // optional.
    default: return Event::Keepalive{r.optional<std::int32_t>("sequence_number")};
  }
}

// The raw event text is appended to the reason, so the message shows what could not be read:
// "Stream decode error: Failed to parse Responses stream event: <reason>: <data>".
ProviderError decode_error(std::string_view reader_message, std::string_view data) {
  return ProviderError::network_error(fmt::format(
      "Stream decode error: {}", fmt::format("Failed to parse Responses stream event: {}: {}", reader_message, data)));
}

}  // namespace

// Built once, on the first call. The views point at string literals, so they stay valid for the
// whole run.
const std::vector<std::string_view>& ResponsesStreamEvent::type_names() {
  static const std::vector<std::string_view> names(kEventTypes.begin(), kEventTypes.end());
  return names;
}

Result<ResponsesStreamEvent> ResponsesStreamEvent::from_json(const Node& node) {
  // An array is refused before the tag is looked up, so an event has to be an object with named
  // fields.
  if (node.is_array()) return std::unexpected(node.invalid_type("internally tagged enum ResponsesStreamEvent"));
  TOVAN_TRY(auto tag, json::read_tagged(node, "type", "internally tagged enum ResponsesStreamEvent", kEventTypes));
  ObjectReader r = tag.fields(fmt::format("struct variant ResponsesStreamEvent::{}", kEventTypes[tag.variant]));
  ResponsesStreamEvent out{read_fields(tag.variant, r)};
  return r.finish(std::move(out));
}

Result<ResponsesStreamEvent> ResponsesStreamEvent::from_json_value(const Json& value) { return from_json(Node(value)); }

// There are three outcomes: an event, an empty optional for data to skip, or an error. Valid JSON
// that is not an object, has no string "type" or has an unlisted type is skipped. A listed type
// commits the data to decoding, so a text delta without its "delta" string is an error.
std::expected<std::optional<ResponsesStreamEvent>, ProviderError> handle_stream_event(std::string_view data) {
  auto value = json::parse(data);
  if (!value) return std::unexpected(decode_error(value.error().text(), data));
  if (!value->is_object()) return std::nullopt;
  auto type = value->find("type");
  if (type == value->end() || !type->is_string()) return std::nullopt;
  const auto& name = type->get_ref<const std::string&>();
  bool known = false;
  // Checked before decoding so that an event type missing from the table is passed over and does
  // not end the stream with an error.
  for (auto t : kEventTypes) known = known || t == name;
  if (!known) return std::nullopt;
  auto event = ResponsesStreamEvent::from_json_value(*value);
  if (!event) return std::unexpected(decode_error(event.error().text(), data));
  return std::optional<ResponsesStreamEvent>(std::move(*event));
}

}  // namespace tovan::wire_formats::openai_responses
