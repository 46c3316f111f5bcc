#pragma once
// The transfer thread: one curl multi handle driven by its own thread, shared by every
// client of the process (one connection pool). Coroutines hand it transfers and are woken
// through each transfer's signal.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "curl_library.hpp"
#include "signal.hpp"
#include "tovan/http/headers.hpp"
#include "tovan/provider/body_source.hpp"

namespace tovan::http::detail {

struct TlsMaterial;

struct Transfer {
  Transfer();
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;  // a multipart body, freed after the easy handle
  // Shared with the caller that keeps it for a retry, and with the request of a redirect.
  std::shared_ptr<const std::string> request_body;
  // A body read as it is sent, shared the same way; read again from its start for a
  // rewind.
  std::shared_ptr<const provider::BodySource> request_source;
  std::string url;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::shared_ptr<const TlsMaterial> tls;

  // Shared with the transfer thread.
  std::mutex mutex;
  int status = 0;
  HeaderMap headers;
  bool head_ready = false;
  std::string pending;  // body bytes not yet taken by the reader
  std::uint64_t received = 0;  // body bytes put in `pending` so far
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string error_text;
  // How far the body source is read, and whether the request let it go: its caller's
  // messages may change once the answer is handed over, so nothing reads it after that.
  std::unique_ptr<provider::BodyCursor> source_cursor;
  std::size_t source_read = 0;
  bool source_released = false;
  Signal signal;
};

class Engine {
public:
  static Engine& instance();

  void start(std::shared_ptr<Transfer> t);
  // Lets a paused transfer deliver again.
  void resume(std::shared_ptr<Transfer> t);
  // Removes the transfer; no callback of it runs afterwards.
  void abandon(std::shared_ptr<Transfer> t);
  // How many times the thread has gone over every transfer.
  [[nodiscard]] std::uint64_t passes() const { return passes_.load(); }
  // Ends the thread's wait for sockets, so that it goes over them again at once.
  void wake();

  ~Engine();

private:
  Engine();
  void run();

  enum class OpKind { Start, Resume, Abandon };
  struct Op {
    OpKind kind;
    std::shared_ptr<Transfer> transfer;
  };

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<Op> ops_;
  bool stopping_ = false;
  std::atomic<std::uint64_t> passes_{0};
  std::thread thread_;
};

// Installs the callbacks that fill the transfer's shared state.
void install_callbacks(Transfer& t);
// Sends `t.request_source` as the POST body, with its length, read as curl asks for it.
void install_body_source(Transfer& t);
// True while the transfer still has bytes of its body source to send; under its mutex.
bool sending_source(Transfer& t);
// No callback of the transfer reads its body source from now on.
void release_source(Transfer& t);

}  // namespace tovan::http::detail
