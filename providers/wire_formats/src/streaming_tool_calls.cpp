/*
 * Gathers streamed tool call fragments into whole calls and turns the finished calls into message
 * content. The table fills through add_first, which starts entries from one list of deltas, and
 * merge, which extends the entry a delta's index points to; build then reads the table without
 * changing it. Arguments stay raw text until build passes them to tool_call_with_arguments, so a
 * half-received JSON text is not parsed along the way.
 */
#include <fmt/format.h>

#include <algorithm>

#include "tovan/wire_formats/openai.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/wire_formats/tool_request_index.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

using namespace tovan::conversation;

namespace {

bool has_name(const DeltaToolCall& c) { return c.function && c.function->name.has_value(); }

// With output_limit set, the call becomes an error without a look at its arguments, so even
// arguments that would parse are not run.
ToolResult<CallToolRequestParams> tool_call_of(const ToolCallTable::Entry& e, bool output_limit) {
  auto invalid = [](std::string message) {
    return ToolResult<CallToolRequestParams>(std::unexpected(ErrorData{kInvalidParams, std::move(message), std::nullopt}));
  };
  if (output_limit) {
    return invalid(fmt::format(
        "Tool arguments for {} (id {}) were truncated because the model reached its output token limit", e.name, e.id));
  }
  return tool_call_with_arguments(e.name, e.id, e.arguments);
}

}  // namespace

// The caller must have checked that id, function and name are present, because they are
// dereferenced here. An entry already under the key is replaced whole, along with its collected
// arguments.
void ToolCallTable::start(std::int32_t key, const DeltaToolCall& call) {
  Entry e;
  e.id = *call.id;
  e.name = *call.function->name;
  e.arguments = call.function->arguments.value_or("");
  e.extra = call.extra;
  entries_.insert_or_assign(key, std::move(e));
}

void ToolCallTable::add_first(const std::vector<DeltaToolCall>& calls) {
  for (std::size_t p = 0; p < calls.size(); ++p) {
    const auto& c = calls[p];
    if (!c.id || !has_name(c)) continue;
    // A skipped call still uses up its position: without indexes, a complete call after a nameless
    // one gets key 1, not 0.
    start(c.index.value_or(static_cast<std::int32_t>(p)), c);
  }
}

void ToolCallTable::merge(const std::vector<DeltaToolCall>& calls) {
  for (const auto& c : calls) {
    if (!c.index) continue;
    auto it = entries_.find(*c.index);
    if (it == entries_.end()) {
      // A fragment for an unknown key is dropped unless it has the id and name that an entry
      // needs.
      if (c.id && has_name(c)) start(*c.index, c);
      continue;
    }
    Entry& e = it->second;
    if (c.function) {
      // A later name replaces the old one, but an empty name does not erase it. Arguments are
      // appended, so the pieces {"a": and 1} end up as {"a":1}.
      if (c.function->name && !c.function->name->empty()) e.name = *c.function->name;
      if (c.function->arguments) e.arguments += *c.function->arguments;
    }
    for (const auto& [k, v] : c.extra.items()) e.extra[k] = v;
  }
}

std::vector<MessageContent> ToolCallTable::build(const std::optional<std::string>& signature, bool output_limit,
                                                 const std::vector<Json>& reasoning_details) const {
  std::vector<std::int32_t> keys;
  keys.reserve(entries_.size());
  for (const auto& [k, _] : entries_) keys.push_back(k);
  // The requests come out in key order, whatever order the fragments arrived in.
  std::sort(keys.begin(), keys.end());
  std::vector<MessageContent> out;
  out.reserve(keys.size());
  bool first = true;
  for (std::int32_t k : keys) {
    const Entry& e = entries_.at(k);
    std::optional<Json> metadata;
    // The signature goes on each request and overwrites a thoughtSignature already in extra; the
    // reasoning details go on the first request alone.
    if (signature) {
      Json m = e.extra;
      m["thoughtSignature"] = *signature;
      metadata = std::move(m);
    } else if (!e.extra.empty()) {
      metadata = e.extra;
    }
    // Sent back with the next request by gateways that need the reasoning replayed.
    if (first && !reasoning_details.empty()) {
      if (!metadata) metadata = Json::object();
      (*metadata)["reasoning_details"] = Json(reasoning_details);
    }
    first = false;
    out.push_back(tool_request_at_index(e.id, tool_call_of(e, output_limit), std::move(metadata), k));
  }
  return out;
}

}  // namespace tovan::wire_formats::openai
