#include "tovan/provider/request_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>

#include "tovan/base/try.hpp"
#include "tovan/os/private_paths.hpp"
#include "tovan/os/unique_fd.hpp"
#include "tovan/provider/uuid.hpp"

namespace tovan::provider {

namespace fs = std::filesystem;

namespace {

fs::path ring_name(const fs::path& folder, std::size_t i) {
  return folder / ("llm_request." + std::to_string(i) + ".jsonl");
}

// The oldest entry's file, moved to `path`, opened empty for the next entry: only a plain
// file of ours with no other name, so nothing outside the folder is ever written. Anything
// else there is removed, and the entry gets a new file.
int reopen_oldest(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st{};
  const bool plain = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                     st.st_nlink == 1 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::ftruncate(fd, 0) == 0;
  if (plain) return fd;
  if (fd >= 0) ::close(fd);
  std::error_code ec;
  fs::remove(path, ec);
  return -1;
}

// The entry's lines go to a temporary file, renamed into the ring when the entry is
// finished. A write the disk refuses ends the entry: its file is removed, so no half line
// is left behind, and the failure names the file and the system's reason (a full disk).
class FileWriter final : public RequestLogWriter {
public:
  // `reuse`: the oldest entry's file was moved to `temp`.
  FileWriter(fs::path folder, fs::path temp, std::size_t max_files, bool reuse)
      : folder_(std::move(folder)), temp_(std::move(temp)), max_files_(max_files) {
    buffer_.reserve(kBufferSize);
    if (reuse) file_.reset(reopen_oldest(temp_));
    // A request holds the whole conversation: the file is the owner's alone.
    if (!file_.valid() && os::create_private_file(temp_)) {
      file_.reset(::open(temp_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    }
  }

  [[nodiscard]] bool opened() const { return file_.valid(); }

  std::expected<void, std::string> write_part(std::string_view part) override {
    if (finished_) return std::unexpected(std::string("logger is finished"));
    if (!put(part)) return std::unexpected(failure_);
    return {};
  }

  std::expected<void, std::string> write_pieces(std::span<const std::string_view> pieces) override {
    if (finished_) return std::unexpected(std::string("logger is finished"));
    for (auto piece : pieces) {
      if (!put(piece)) return std::unexpected(failure_);
    }
    if (!put("\n")) return std::unexpected(failure_);
    return {};
  }

  ~FileWriter() override {
    finished_ = true;
    if (std::uncaught_exceptions() > 0) return;  // leave the temporary file as it is
    if (!file_.valid() || !flush()) return;
    file_.reset();
    std::error_code ec;
    if (max_files_ == 0) {
      fs::remove(temp_, ec);
      return;
    }
    for (std::size_t i = max_files_ - 1; i >= 1; --i) {
      fs::rename(name(i - 1), name(i), ec);  // a missing file is fine
    }
    fs::rename(temp_, name(0), ec);
  }

private:
  static constexpr std::size_t kBufferSize = 8192;

  fs::path name(std::size_t i) const { return ring_name(folder_, i); }

  // Buffered; a piece larger than the buffer goes to the file as it is.
  bool put(std::string_view piece) {
    if (!file_.valid()) return false;
    if (buffer_.size() + piece.size() <= kBufferSize) {
      buffer_.append(piece);
      return true;
    }
    if (!flush()) return false;
    if (piece.size() <= kBufferSize) {
      buffer_.append(piece);
      return true;
    }
    return write_out(piece);
  }

  bool flush() {
    const bool written = write_out(buffer_);
    buffer_.clear();
    return written;
  }

  bool write_out(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(file_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : ENOSPC;
        failure_ = "failed to write request log line to " + temp_.string() + ": " +
                   std::error_code(error, std::generic_category()).message();
        file_.reset();
        std::error_code ec;
        fs::remove(temp_, ec);
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  fs::path folder_;
  fs::path temp_;
  std::size_t max_files_;
  std::string buffer_;
  os::UniqueFd file_;
  std::string failure_ = "failed to write request log line";
  bool finished_ = false;
};

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<RequestLogger>& slot() {
  static std::shared_ptr<RequestLogger> s;
  return s;
}

}  // namespace

std::expected<std::unique_ptr<RequestLogWriter>, std::string> FileRequestLogger::new_entry() {
  if (auto made = os::create_private_folders(folder_); !made) return std::unexpected(made.error().reason());
  const fs::path temp = folder_ / ("llm_request." + random_uuid_v4() + ".jsonl");
  // A full ring's oldest file takes the new entry: a file made and one removed for every
  // request cost the file system far more than the renames.
  std::error_code ec;
  const bool reuse = max_files_ > 0 && (fs::rename(ring_name(folder_, max_files_ - 1), temp, ec), !ec);
  auto w = std::make_unique<FileWriter>(folder_, temp, max_files_, reuse);
  if (!w->opened()) return std::unexpected("failed to create " + temp.string());
  return std::unique_ptr<RequestLogWriter>(std::move(w));
}

std::expected<void, std::string> install_request_logger(std::shared_ptr<RequestLogger> logger) {
  std::lock_guard lock(slot_mutex());
  if (slot()) return std::unexpected(std::string("request logger is already installed"));
  slot() = std::move(logger);
  return {};
}

std::expected<void, std::string> install_file_logger(const fs::path& logs_folder) {
  if (auto made = os::create_private_folders(logs_folder); !made) return std::unexpected(made.error().reason());
  return install_request_logger(std::make_shared<FileRequestLogger>(logs_folder, 10));
}

std::shared_ptr<RequestLogger> installed_request_logger() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

namespace {

// The logger an entry goes to: the one given, else the installed one (kept alive in
// `keep`), else none.
RequestLogger* entry_logger(RequestLogger* logger, std::shared_ptr<RequestLogger>& keep) {
  if (logger != nullptr) return logger;
  keep = installed_request_logger();
  return keep.get();
}

// The writer of a new entry on that logger; none when there is no logger. A writer needs
// its logger no longer than this.
std::expected<std::unique_ptr<RequestLogWriter>, std::string> new_entry_writer(RequestLogger* logger) {
  std::shared_ptr<RequestLogger> keep;
  logger = entry_logger(logger, keep);
  if (logger == nullptr) return nullptr;
  return logger->new_entry();
}

// The start line {"model_config":…,"input":…} up to the body.
std::string start_line_head(const ModelConfig& config) {
  return "{\"model_config\":" + compact(to_json(config)) + ",\"input\":";
}

}  // namespace

std::expected<RequestLog, std::string> RequestLog::start(const ModelConfig& config, const Json& body,
                                                         RequestLogger* logger) {
  std::shared_ptr<RequestLogger> keep;
  logger = entry_logger(logger, keep);
  if (logger == nullptr) return RequestLog{};
  return start_with_text(config, compact(body), logger);
}

std::expected<RequestLog, std::string> RequestLog::start_with_text(const ModelConfig& config, std::string_view body,
                                                                   RequestLogger* logger) {
  RequestLog log;
  TOVAN_TRY(log.writer_, new_entry_writer(logger));
  if (!log.writer_) return log;
  // The start line is written in pieces around the body's text: a body can be megabytes,
  // and a second copy of it only to write it out would double that.
  const std::string head = start_line_head(config);
  const std::string_view pieces[] = {head, body, "}"};
  TOVAN_TRY_VOID(log.writer_->write_pieces(pieces));
  return log;
}

std::expected<RequestLog, std::string> RequestLog::start_with_source(const ModelConfig& config,
                                                                     const BodySource& body, RequestLogger* logger) {
  RequestLog log;
  TOVAN_TRY(log.writer_, new_entry_writer(logger));
  if (!log.writer_) return log;
  // The body goes to the file as it is read, a stretch at a time, as it goes to the wire.
  TOVAN_TRY_VOID(log.writer_->write_part(start_line_head(config)));
  auto cursor = body.open();
  std::string buffer(std::size_t{64} * 1024, '\0');
  while (const std::size_t n = cursor->read(buffer.data(), buffer.size())) {
    TOVAN_TRY_VOID(log.writer_->write_part(std::string_view(buffer.data(), n)));
  }
  TOVAN_TRY_VOID(log.writer_->write_line("}"));
  return log;
}

std::expected<void, std::string> RequestLog::write(const Json& data, const Usage& usage) {
  if (!writer_) return {};
  Json line = Json::object();
  line["data"] = data;
  line["usage"] = usage_to_json(usage);
  return writer_->write_line(compact(line));
}

std::expected<void, std::string> RequestLog::write_chunk(const std::optional<Json>& chunk, const Usage& usage) {
  return write(chunk ? *chunk : Json(nullptr), usage);
}

std::expected<void, std::string> RequestLog::error(std::string_view display) {
  if (!writer_) return {};
  Json line = Json::object();
  line["error"] = std::string(display);
  return writer_->write_line(compact(line));
}

ProviderError RequestLog::failed(ProviderError error) {
  (void)this->error(error.display());
  return error;
}

}  // namespace tovan::provider
