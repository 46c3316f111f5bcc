/*
 * Parses the data lines of a chat completions stream into messages, tool calls and usage. It runs
 * in three modes: Normal passes content on as it comes, Tools gathers call fragments until
 * emit_tools sends them, and Ended ignores the rest. Thinking can come from reasoning fields or
 * from tags in the text; once a reasoning field has been seen, tagged thinking is dropped. Flags
 * for usage and the output limit carry over between steps so that end_phase adds only what is
 * still unreported.
 */
#include "tovan/wire_formats/openai_stream.hpp"

#include "tovan/base/text.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

using namespace tovan::conversation;

namespace {

// The payload of a data line, or nothing for any other line.
std::optional<std::string_view> data_payload(std::string_view line) {
  if (line.starts_with("data: ")) return base::trim_whitespace(line.substr(6));
  if (line.starts_with("data:")) return base::trim_whitespace(line.substr(5));
  return std::nullopt;
}

// Two field names are read for the same thing. The first non-empty one wins, so text sent under
// both is not doubled.
std::string reasoning_of(const Delta& d) {
  if (d.reasoning_content && !d.reasoning_content->empty()) return *d.reasoning_content;
  if (d.reasoning && !d.reasoning->empty()) return *d.reasoning;
  return {};
}

void push(std::vector<StreamResult>& out, std::optional<Message> m, std::optional<ProviderUsage> u) {
  out.emplace_back(StreamItem{std::move(m), std::move(u)});
}

}  // namespace

Message ChatStreamParser::message(std::vector<MessageContent> content, std::optional<std::string> id,
                                  bool limit) const {
  Message m = Message::assistant();
  m.id = std::move(id);
  m.content = std::move(content);
  m.metadata.output_token_limit_reached = limit;
  return m;
}

// After the error the mode is Ended, so finish adds nothing more.
void ChatStreamParser::fail(ProviderError error, std::vector<StreamResult>& out) {
  if (mode_ == Mode::Ended) return;
  out.emplace_back(std::unexpected(std::move(error)));
  mode_ = Mode::Ended;
}

// Chunks may leave out the model or id, so the last known values are kept for usage and closing
// messages.
void ChatStreamParser::note_chunk(const StreamingChunk& chunk) {
  if (chunk.model) last_model_ = chunk.model;
  if (chunk.id) last_id_ = chunk.id;
}

// Adds the chunk's reasoning to the running text and also hands it back, so that normal_chunk can
// send it at once.
void ChatStreamParser::take_reasoning(const Delta& delta, std::string& chunk_reasoning) {
  chunk_reasoning = reasoning_of(delta);
  if (!chunk_reasoning.empty()) {
    reasoning_ += chunk_reasoning;
    reasoning_seen_ = true;
    // Thinking collected from tags is thrown away when a reasoning field appears, which avoids
    // showing it twice.
    tag_thinking_.clear();
  }
  if (delta.reasoning_details && delta.reasoning_details->is_array()) {
    for (const auto& d : *delta.reasoning_details) reasoning_details_.push_back(d);
  }
}

void ChatStreamParser::feed_line(std::string_view line, std::vector<StreamResult>& out) {
  if (mode_ == Mode::Ended) return;
  auto payload = data_payload(line);
  if (!payload) return;
  if (*payload == "[DONE]") {
    done_ = true;
    if (mode_ == Mode::Tools) {
      // A pass cut off by the end marker is dropped, unlike one cut off by the body's end.
      table_ = {};
      // With the held usage gone, end_phase may still send a record with the model, id and finish
      // reason.
      usage_.reset();
    }
    end_phase(out);
    return;
  }
  if (payload->empty() && mode_ == Mode::Normal) return;
  auto outcome = parse_streaming_chunk(*payload);
  if (std::holds_alternative<Skip>(outcome)) return;
  if (auto* err = std::get_if<ProviderError>(&outcome)) {
    fail(std::move(*err), out);
    return;
  }
  auto& chunk = std::get<StreamingChunk>(outcome);
  if (mode_ == Mode::Normal) {
    normal_chunk(chunk, out);
  } else {
    tool_chunk(chunk, out);
  }
}

// Notes ids, reasoning and finish reason first because the usage record uses them. It then takes
// one of three paths: a chunk without choices, the start of a tool pass, or plain content.
void ChatStreamParser::normal_chunk(StreamingChunk& chunk, std::vector<StreamResult>& out) {
  note_chunk(chunk);
  std::string chunk_reasoning;
  if (!chunk.choices.empty()) {
    const auto& choice = chunk.choices.front();
    take_reasoning(choice.delta, chunk_reasoning);
    if (choice.finish_reason) last_finish_ = choice.finish_reason;
  }
  // Overwritten on each chunk, so in this mode it holds this chunk's usage or nothing.
  usage_ = chunk_usage(chunk, last_model_);
  if (usage_) {
    if (last_finish_) usage_->finish_reasons = std::vector<std::string>{*last_finish_};
    if (last_id_) usage_->response_id = last_id_;
  }
  if (last_finish_ == "length") output_limit_ = true;

  if (chunk.choices.empty()) {
    if (usage_) usage_sent_ = true;
    push(out, std::nullopt, std::move(usage_));
    usage_.reset();
    return;
  }
  auto& choice = chunk.choices.front();
  if (choice.delta.tool_calls && !choice.delta.tool_calls->empty()) {
    // The pass starts with a fresh table and this chunk's id, which emit_tools puts on its
    // messages. Reasoning from this chunk is already stored and goes out with the calls.
    mode_ = Mode::Tools;
    table_ = {};
    tools_id_ = chunk.id;
    table_.add_first(*choice.delta.tool_calls);
    // Some streams put whole calls and the finish reason in one chunk. Sending here avoids waiting
    // for a further chunk.
    if (choice.finish_reason == "length" || choice.finish_reason == "tool_calls") emit_tools(out);
    return;
  }
  if (!choice.delta.content && chunk_reasoning.empty()) {
    if (usage_) {
      usage_sent_ = true;
      push(out, std::nullopt, std::move(usage_));
      usage_.reset();
    }
    return;
  }
  std::vector<MessageContent> content;
  if (!chunk_reasoning.empty()) {
    content.push_back(thinking_content(chunk_reasoning, signature_.value_or("")));
    // Marks how much reasoning has been sent, so that emit_tools adds only the rest. If 12 of 20
    // bytes are out, it sends the last 8.
    reasoning_emitted_ = reasoning_.size();
  }
  std::optional<std::string> text;
  if (choice.delta.content && choice.delta.content->is_string()) {
    text = std::move(choice.delta.content->get_ref<std::string&>());
  } else {
    // Content that is not a plain string is reduced to its text and a signature, which is kept for
    // later thinking and tool calls.
    auto [parts_text, signature] = delta_text_and_signature(choice.delta.content);
    if (signature) signature_ = std::move(signature);
    text = std::move(parts_text);
  }
  if (text) {
    conversation::ThinkTagSplitter::Output split;
    // The shortcut needs an empty buffer, because a tag may be split across chunks and its start
    // may still be held there.
    if (think_.buffer().empty() && text->find('<') == std::string::npos) {
      // Nothing to split: the whole text goes to the side the splitter is on.
      (think_.in_thinking() ? split.thinking : split.visible) = std::move(*text);
    } else {
      split = think_.feed(*text);
    }
    // Tagged thinking is not sent with the chunk but held for emit_tools or end_phase.
    if (!reasoning_seen_) tag_thinking_ += split.thinking;
    if (!split.visible.empty()) content.push_back(text_content(std::move(split.visible)));
  }
  if (!content.empty()) {
    std::optional<ProviderUsage> usage;
    // Usage rides on a content message only if the chunk also has a finish reason. On other
    // content chunks it is discarded.
    if (choice.finish_reason) usage = std::move(usage_);
    usage_.reset();
    if (usage) usage_sent_ = true;
    push(out, message(std::move(content), chunk.id, false), std::move(usage));
    return;
  }
  // The text may have yielded nothing to show yet, for example when it was all thinking; the usage
  // is still passed on.
  if (usage_) {
    usage_sent_ = true;
    push(out, std::nullopt, std::move(usage_));
    usage_.reset();
  }
}

// Merges call fragments until a finish reason or a chunk without choices ends the pass. Text
// content is not read in this mode.
void ChatStreamParser::tool_chunk(StreamingChunk& chunk, std::vector<StreamResult>& out) {
  note_chunk(chunk);
  if (!chunk.choices.empty() && chunk.choices.front().finish_reason) last_finish_ = chunk.choices.front().finish_reason;
  // Unlike in normal_chunk, held usage is replaced only when the chunk brings its own, so an
  // earlier count lasts until emit_tools.
  if (auto u = chunk_usage(chunk, last_model_)) {
    if (last_finish_) u->finish_reasons = std::vector<std::string>{*last_finish_};
    if (last_id_) u->response_id = last_id_;
    usage_ = std::move(u);
  }
  if (chunk.choices.empty()) {
    emit_tools(out);
    return;
  }
  const auto& choice = chunk.choices.front();
  if (choice.finish_reason == "length") output_limit_ = true;
  std::string ignored;
  take_reasoning(choice.delta, ignored);
  if (choice.delta.tool_calls) table_.merge(*choice.delta.tool_calls);
  if (choice.finish_reason) emit_tools(out);
}

// Sends what the tag splitter has released and the tagged thinking first, as their own message,
// then unsent reasoning and the calls in a second one. Afterwards the mode is Normal, so a later
// chunk can open another pass.
void ChatStreamParser::emit_tools(std::vector<StreamResult>& out) {
  auto split = think_.process();
  std::string thinking;
  if (!reasoning_seen_) {
    // Moved into the outgoing message and cleared, so that end_phase does not repeat it.
    thinking = std::move(tag_thinking_) + split.thinking;
    tag_thinking_.clear();
  }
  if (!split.visible.empty() || !thinking.empty()) {
    std::vector<MessageContent> content;
    if (!split.visible.empty()) content.push_back(text_content(std::move(split.visible)));
    if (!thinking.empty()) content.push_back(thinking_content(std::move(thinking), ""));
    push(out, message(std::move(content), tools_id_, false), std::nullopt);
  }
  std::vector<MessageContent> content;
  if (reasoning_emitted_ < reasoning_.size()) content.push_back(thinking_content(reasoning_.substr(reasoning_emitted_), ""));
  reasoning_.clear();
  reasoning_emitted_ = 0;
  for (auto& item : table_.build(signature_, output_limit_, reasoning_details_)) content.push_back(std::move(item));
  // The message below carries the limit flag; recording that stops end_phase from reporting it
  // again.
  if (output_limit_) limit_reported_ = true;
  if (usage_) usage_sent_ = true;
  push(out, message(std::move(content), tools_id_, output_limit_), std::move(usage_));
  usage_.reset();
  table_ = {};
  mode_ = Mode::Normal;
}

// Calls gathered so far are sent before closing, since the input ended without a marker.
void ChatStreamParser::finish(std::vector<StreamResult>& out) {
  if (mode_ == Mode::Ended) return;
  if (mode_ == Mode::Tools) emit_tools(out);
  end_phase(out);
}

// Flushes the splitter, then reports the output limit and usage if neither has gone out yet. The
// flags make each of these a single report.
void ChatStreamParser::end_phase(std::vector<StreamResult>& out) {
  auto split = std::move(think_).finish();
  think_ = {};
  std::string thinking;
  if (!reasoning_seen_) thinking = std::move(tag_thinking_) + split.thinking;
  tag_thinking_.clear();
  if (!split.visible.empty() || !thinking.empty()) {
    std::vector<MessageContent> content;
    if (!split.visible.empty()) content.push_back(text_content(std::move(split.visible)));
    if (!thinking.empty()) content.push_back(thinking_content(std::move(thinking), ""));
    push(out, message(std::move(content), last_id_, output_limit_ && !limit_reported_), std::nullopt);
    if (output_limit_) limit_reported_ = true;
  }
  // With no text left to carry the flag, an empty message reports the limit.
  if (output_limit_ && !limit_reported_) {
    push(out, message({}, last_id_, true), std::nullopt);
    limit_reported_ = true;
  }
  // If no usage was sent, a record without counts still delivers the id and finish reason,
  // provided at least one of them is known.
  if (!usage_sent_ && (last_id_ || last_finish_)) {
    ProviderUsage u;
    u.model = last_model_.value_or("unknown");
    u.response_id = last_id_;
    if (last_finish_) u.finish_reasons = std::vector<std::string>{*last_finish_};
    usage_sent_ = true;
    push(out, std::nullopt, std::move(u));
  }
  mode_ = Mode::Ended;
}

}  // namespace tovan::wire_formats::openai
