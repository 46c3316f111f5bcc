#pragma once
// What was sent to a model provider and what came back, as JSON lines in a ring of files
// ("llm_request.0.jsonl" the newest, up to "llm_request.9.jsonl"). Best effort: with no
// logger installed every call does nothing.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovan/provider/body_source.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/provider_error.hpp"
#include "tovan/provider/usage.hpp"

namespace tovan::provider {

// One entry being written; finished (rotated into the ring) when destroyed.
class RequestLogWriter {
public:
  virtual ~RequestLogWriter() = default;
  // One line made of `pieces` in order, written as they are: a line around a request body
  // of megabytes is never put together in memory. Fails with "logger is finished" after
  // finishing.
  virtual std::expected<void, std::string> write_pieces(std::span<const std::string_view> pieces) = 0;
  // The start of a line that the next `write_pieces` finishes, for a body written as it
  // is read. Fails as `write_pieces` fails.
  virtual std::expected<void, std::string> write_part(std::string_view part) = 0;
  std::expected<void, std::string> write_line(std::string_view line) { return write_pieces({&line, 1}); }
};

class RequestLogger {
public:
  virtual ~RequestLogger() = default;
  virtual std::expected<std::unique_ptr<RequestLogWriter>, std::string> new_entry() = 0;
};

class FileRequestLogger final : public RequestLogger {
public:
  FileRequestLogger(std::filesystem::path folder, std::size_t max_files = 10)
      : folder_(std::move(folder)), max_files_(max_files) {}
  std::expected<std::unique_ptr<RequestLogWriter>, std::string> new_entry() override;

private:
  std::filesystem::path folder_;
  std::size_t max_files_;
};

// Installs the process-wide logger once; a second call fails with
// "request logger is already installed".
std::expected<void, std::string> install_request_logger(std::shared_ptr<RequestLogger> logger);
// Creates `logs_folder` with its parents and installs a FileRequestLogger keeping 10 files.
std::expected<void, std::string> install_file_logger(const std::filesystem::path& logs_folder);
std::shared_ptr<RequestLogger> installed_request_logger();

class RequestLog {
public:
  // Starts an entry on the installed logger (or `logger` when given) with the start line.
  static std::expected<RequestLog, std::string> start(const ModelConfig& config, const Json& body,
                                                      RequestLogger* logger = nullptr);
  // The same with the body already written as compact JSON text.
  static std::expected<RequestLog, std::string> start_with_text(const ModelConfig& config, std::string_view body,
                                                                RequestLogger* logger = nullptr);
  // The same with the body read from its source, as it is sent.
  static std::expected<RequestLog, std::string> start_with_source(const ModelConfig& config, const BodySource& body,
                                                                  RequestLogger* logger = nullptr);

  // A non-streamed answer body.
  std::expected<void, std::string> write(const Json& data, const Usage& usage);
  // One decoded stream chunk; an absent chunk is written as null.
  std::expected<void, std::string> write_chunk(const std::optional<Json>& chunk, const Usage& usage);
  std::expected<void, std::string> error(std::string_view display);
  // The failure that ends the request, written as its error line (a line that cannot be
  // written is let go) and handed back.
  ProviderError failed(ProviderError error);

  [[nodiscard]] bool active() const { return writer_ != nullptr; }

private:
  std::unique_ptr<RequestLogWriter> writer_;
};

}  // namespace tovan::provider
