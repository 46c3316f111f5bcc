/*
 * Groups tool requests into batches and hands a batch back once it is closed and each of its
 * requests is answered. Requests a and b, with a answered before closing and b after, come back as
 * [a, b] from mark_answered; had both been answered first, close_open_batch would return them.
 */
#include "tovan/acp/tool_call_batches.hpp"

#include <algorithm>

namespace tovan::acp::server {

void ToolCallBatches::add_request(conversation::ToolRequest request) {
  if (!open_) open_.emplace();
  open_->push_back(Entry{std::move(request), false});
}

bool ToolCallBatches::mark(Batch& batch, std::string_view id) {
  auto it = std::find_if(batch.begin(), batch.end(), [&](const Entry& e) { return e.request.id == id; });
  if (it == batch.end()) return false;
  it->answered = true;
  return true;
}

std::optional<ToolCallBatches::Requests> ToolCallBatches::mark_answered(std::string_view response_id) {
  // An open batch can still grow, so even its last missing answer completes nothing until it is
  // closed.
  if (open_ && mark(*open_, response_id)) return std::nullopt;
  for (auto it = closed_.begin(); it != closed_.end(); ++it) {
    if (!mark(*it, response_id)) continue;
    if (!std::all_of(it->begin(), it->end(), [](const Entry& e) { return e.answered; })) return std::nullopt;
    Batch done = std::move(*it);
    closed_.erase(it);
    return into_requests(std::move(done));
  }
  return std::nullopt;
}

std::optional<ToolCallBatches::Requests> ToolCallBatches::close_open_batch() {
  if (!open_) return std::nullopt;
  Batch batch = std::move(*open_);
  open_.reset();
  // A batch of one is dropped, and a later answer to it matches nothing.
  if (batch.size() < 2) return std::nullopt;
  if (std::all_of(batch.begin(), batch.end(), [](const Entry& e) { return e.answered; })) {
    return into_requests(std::move(batch));
  }
  closed_.push_back(std::move(batch));
  return std::nullopt;
}

ToolCallBatches::Requests ToolCallBatches::into_requests(Batch batch) {
  Requests out;
  out.reserve(batch.size());
  for (auto& e : batch) out.push_back(std::move(e.request));
  return out;
}

}  // namespace tovan::acp::server
