#pragma once
// Holds the trace events bound for Langfuse and uploads them as one ingestion batch. An
// envelope leaves the batch only when a reply accepts at least one item; every failure
// keeps it (with its id and timestamp) for the next cycle.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <deque>
#include <vector>

#include "tovan/base/json.hpp"

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::langfuse {

// Envelopes kept through a long outage or a lasting rejection; past it the oldest go.
inline constexpr std::size_t kMaxBatchEnvelopes = 10'000;

class LangfuseBatchManager {
public:
  // Fails with "Failed to create HTTP client".
  static Result<std::shared_ptr<LangfuseBatchManager>> create(std::string public_key, std::string secret_key,
                                                              std::string base_url);

  LangfuseBatchManager(http::HttpClientPtr client, std::string public_key, std::string secret_key,
                       std::string base_url);

  // Appends an envelope with a fresh id and the current time; never sends.
  void add_event(std::string type, Json body);
  [[nodiscard]] bool is_empty() const { return batch_.empty(); }
  [[nodiscard]] const std::deque<Json>& batch() const { return batch_; }

  // One POST of the whole batch. Envelopes added while it is in flight stay for the next one.
  async::Task<Result<>> upload_batch();

private:
  http::HttpClientPtr client_;
  std::string public_key_;
  std::string secret_key_;
  std::string base_url_;
  std::deque<Json> batch_;
};

// A 2xx ingestion reply: how many items were accepted, and each rejected one.
struct IngestionReply {
  std::size_t successes = 0;
  struct Failure {
    std::string id;
    std::int64_t status;
    std::string message;  // "No message" when it had none
    std::string error;    // the error value's JSON in Some(...), or None
  };
  std::vector<Failure> errors;
};
// Strict: a missing, mistyped or repeated member, or a status outside 32 bits, makes the
// whole reply undecodable.
Result<IngestionReply> decode_ingestion_reply(const std::string& body);

// The ingestion endpoint: "api/public/ingestion" resolved against the base URL as a
// relative reference (a base path without a closing "/" loses its last segment).
Result<std::string> ingestion_url(std::string_view base_url);

}  // namespace tovan::langfuse
