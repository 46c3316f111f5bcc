/*
 * Turns the lines of a Google event stream into messages, one for each usable part, and a closing
 * usage record. feed_line strips the data prefix, payload joins JSON that was split over lines,
 * and chunk reads a complete value. Usage, finish reason, response id and the latest thought
 * signature are kept between chunks, and finish reports the usage once at the end. An error ends
 * the stream, after which further lines and finish do nothing.
 */
#include <fmt/format.h>

#include "parsed_line_stream.hpp"
#include "tovan/base/text.hpp"
#include "tovan/wire_formats/google.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/uuid.hpp"
#include "tovan/wire_formats/log_target.hpp"

namespace tovan::wire_formats::google {

using namespace tovan::provider;

using namespace tovan::conversation;

namespace {

// Records where a failed parse stopped, without building anything.
class StopFinder final : public nlohmann::json_sax<Json> {
public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    position_ = position;
    return false;
  }
  std::size_t position_ = 0;
};

// Whether a text that failed to parse only ended too early: the parser read past its last
// byte (inside an object, list, string or value) instead of stopping at a wrong one.
bool ended_early(std::string_view text) {
  StopFinder finder;
  if (Json::sax_parse(text.begin(), text.end(), &finder)) return false;
  // For the five bytes {"a": the parser reads a sixth to find the end, so 6 > 5 means cut off; for
  // {"a"x it stops at the wrong byte, the fifth, which is not past the end.
  return finder.position_ > text.size();
}

enum class Parsed { Value, Truncated, Broken };

// Sets value on success alone; the second pass in ended_early runs just for text that failed the
// first.
Parsed parse(std::string_view text, Json& value, std::string& error) {
  if (auto v = parse_strict(text, &error)) {
    value = std::move(*v);
    return Parsed::Value;
  }
  return ended_early(text) ? Parsed::Truncated : Parsed::Broken;
}

std::string text_or(const Json& object, const char* key, const char* fallback) {
  if (object.is_object()) {
    if (auto it = object.find(key); it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

}  // namespace

StreamParser::StreamParser() : message_id_(random_uuid_v4()) {}

void StreamParser::fail(ProviderError error, std::vector<StreamResult>& out) {
  if (ended_) return;
  out.emplace_back(std::unexpected(std::move(error)));
  ended_ = true;
}

// Lines with neither a data prefix nor another field name are taken as the rest of an unfinished
// JSON text, and dropped when none is pending.
void StreamParser::feed_line(std::string_view line, std::vector<StreamResult>& out) {
  if (ended_ || base::trim_whitespace(line).empty()) return;
  if (line.starts_with("data: ")) {
    payload(line.substr(6), out);
  } else if (line.starts_with("event:") || line.starts_with("id:") || line.starts_with("retry:")) {
    return;
  } else if (pending_) {
    payload(line, out);
  }
}

void StreamParser::payload(std::string_view text, std::vector<StreamResult>& out) {
  // Checked before the pending text is extended, so the end mark is not glued to it; whatever is
  // still pending is dropped by finish.
  if (base::trim_whitespace(text) == "[DONE]") {
    done_ = true;
    finish(out);
    return;
  }
  Json value;
  std::string error;
  // The new text is appended with no separator and the whole is parsed again: {"a": followed by 1}
  // becomes {"a":1}. If it is still cut short it waits for more; if it is broken, all of it is
  // dropped, the new line included.
  if (pending_) {
    *pending_ += text;
    switch (parse(*pending_, value, error)) {
      case Parsed::Value:
        pending_.reset();
        chunk(value, out);
        return;
      case Parsed::Truncated:
        return;
      case Parsed::Broken:
        pending_.reset();
        log_event(LogLevel::Warn, kGoogleLogTarget, "Failed to parse streaming chunk: " + error);
        return;
    }
  }
  switch (parse(text, value, error)) {
    case Parsed::Value:
      chunk(value, out);
      return;
    case Parsed::Truncated:
      pending_ = std::string(text);
      return;
    case Parsed::Broken:
      log_event(LogLevel::Warn, kGoogleLogTarget, "Failed to parse streaming chunk: " + error);
      return;
  }
}

void StreamParser::chunk(const Json& value, std::vector<StreamResult>& out) {
  if (value.is_object()) {
    if (auto e = value.find("error"); e != value.end()) {
      const std::string message = text_or(*e, "message", "Unknown error");
      const std::string status = text_or(*e, "status", "UNKNOWN");
      fail(ProviderError::request_failed(fmt::format("Google API error ({}): {}", status, message)), out);
      return;
    }
  }
  const Usage usage = get_usage(value);
  // Later counts replace earlier ones and are not added up. A chunk with neither count leaves the
  // last record standing.
  if (usage.input_tokens || usage.output_tokens) {
    ProviderUsage record;
    record.model = text_or(value, "modelVersion", "unknown");
    record.usage = usage;
    usage_ = std::move(record);
  }
  if (!value.is_object()) return;
  if (auto id = value.find("responseId"); id != value.end() && id->is_string()) response_id_ = id->get<std::string>();
  auto candidates = value.find("candidates");
  if (candidates == value.end() || !candidates->is_array() || candidates->empty()) return;
  // Candidates after the first are ignored.
  const Json& first = (*candidates)[0];
  if (!first.is_object()) return;
  if (auto reason = first.find("finishReason"); reason != first.end() && reason->is_string()) {
    finish_reason_ = reason->get<std::string>();
  }
  auto content = first.find("content");
  if (content == first.end() || !content->is_object()) return;
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array()) return;
  for (const auto& part : *parts) {
    // signature_ outlives the chunk, so a signature seen on a thinking part can go to a tool call
    // that arrives in a later chunk.
    auto item = part_to_content(part, signature_);
    if (!item) continue;
    Message m = Message::assistant();
    m.id = message_id_;
    out.emplace_back(StreamItem{std::move(m).with_content(std::move(*item)), std::nullopt});
  }
}

void StreamParser::finish(std::vector<StreamResult>& out) {
  if (ended_) return;
  ended_ = true;
  pending_.reset();
  if (!usage_) return;
  // Filled in here because the reason and the id may arrive in a later chunk than the usage.
  if (finish_reason_) usage_->finish_reasons = std::vector<std::string>{*finish_reason_};
  usage_->response_id = response_id_;
  out.emplace_back(StreamItem{std::nullopt, std::move(usage_)});
  // A moved-from optional still counts as set, so it is cleared explicitly.
  usage_.reset();
}

MessageStreamPtr response_to_streaming_message(std::unique_ptr<openai::LineSource> lines) {
  return std::make_unique<ParsedLineStream<StreamParser>>(std::move(lines));
}

}  // namespace tovan::wire_formats::google
