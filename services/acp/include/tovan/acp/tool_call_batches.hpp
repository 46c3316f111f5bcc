#pragma once
// The runs of tool calls of one forwarded turn: the requests between two text, image or
// thinking items form a batch; a batch of at least two requests is handed back once it
// is closed and every request in it has its response.

#include <optional>
#include <string_view>
#include <vector>

#include <tovan/conversation/message.hpp>

namespace tovan::acp::server {

class ToolCallBatches {
public:
  using Requests = std::vector<conversation::ToolRequest>;

  void add_request(conversation::ToolRequest request);
  // A closed batch this response completes; an open batch is never handed back here.
  [[nodiscard]] std::optional<Requests> mark_answered(std::string_view response_id);
  // Closes the open batch: handed back when fully answered, kept when not, dropped
  // when it has fewer than two requests.
  [[nodiscard]] std::optional<Requests> close_open_batch();

private:
  struct Entry {
    conversation::ToolRequest request;
    bool answered = false;
  };
  using Batch = std::vector<Entry>;
  static Requests into_requests(Batch batch);
  static bool mark(Batch& batch, std::string_view id);

  std::optional<Batch> open_;
  std::vector<Batch> closed_;
};

}  // namespace tovan::acp::server
