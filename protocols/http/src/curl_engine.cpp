/*
 * Drives the HTTP transfers handed to it on one thread that owns a curl multi handle. Callers
 * queue start, resume and abandon operations under the engine's mutex and wake the thread, which
 * applies them, lets curl work and reports results. While curl works it calls the callbacks here,
 * which fill a Transfer's status, headers and pending body under that transfer's own mutex and
 * then notify its signal. Callbacks and options must be installed before a transfer is started,
 * because the thread uses its easy handle from then on.
 */
#include "curl_engine.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "tovan/base/text.hpp"

namespace tovan::http::detail {

namespace {

// Above this many unread bytes the transfer pauses until the reader catches up.
constexpr std::size_t kHighWater = 1 << 20;

// A header line's name or value: blanks before it, blanks and the line's CR LF after it.
std::string_view header_part(std::string_view s) {
  return base::trim_trailing_whitespace(base::trim_leading_whitespace(s, base::Whitespace::blank), base::Whitespace::ascii);
}

// Runs on the transfer thread, once per header line. Every status line starts a fresh head, so the
// fields of an interim 1xx answer are dropped. Returning anything but the full length would make
// curl fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  bool head_now = false;
  {
    std::lock_guard lock(t.mutex);
    if (line.starts_with("HTTP/")) {
      t.headers = HeaderMap{};
      auto sp = line.find(' ');
      int status = 0;
      if (sp != std::string_view::npos) {
        auto rest = line.substr(sp + 1);
        // At most three characters are parsed: "HTTP/1.1 404 Not Found" gives 404, and a line
        // without digits there leaves 0.
        std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status);
      }
      t.status = status;
    } else if (line == "\r\n" || line == "\n") {
      // The blank line after a 1xx head does not count, since the real answer's head is still to
      // come.
      if (t.status >= 200 && !t.head_ready) {
        t.head_ready = true;
        head_now = true;
      }
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // A folded continuation line belongs to the previous field.
      t.headers.extend_last(std::string(" ") + std::string(header_part(line)));
    } else {
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        t.headers.add(std::string(header_part(line.substr(0, colon))), std::string(header_part(line.substr(colon + 1))));
      }
    }
  }
  // Notified after the lock is dropped, so that a woken waiter does not run into the mutex.
  if (head_now) {
    t.signal.notify();
  }
  return len;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  {
    std::lock_guard lock(t.mutex);
    // The test comes before the append, so `pending` can pass 1 MiB by up to one write. The
    // refused bytes are not lost: curl delivers them again once the transfer is resumed.
    if (t.pending.size() >= kHighWater) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!t.head_ready) {
      // Body bytes imply the head is complete (a server that skips the blank line).
      t.head_ready = true;
    }
    t.pending.append(data, len);
    t.received += len;
  }
  t.signal.notify();
  return len;
}

// Feeds the upload from the cursor; 0 tells curl the body has ended. Reaching the end notifies the
// signal, because the sender holds back an early answer until the source is fully read.
std::size_t on_read(char* out, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t given = 0;
  bool finished = false;
  {
    std::lock_guard lock(t.mutex);
    if (t.source_released || !t.source_cursor) return CURL_READFUNC_ABORT;
    given = t.source_cursor->read(out, size * n);
    t.source_read += given;
    finished = given == 0 || t.source_read >= t.request_source->size();
  }
  if (finished) t.signal.notify();
  return given;
}

// A rewind (a reused connection found closed, an authentication round) reads the body
// again from its start.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  std::lock_guard lock(t.mutex);
  if (t.source_released || origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  t.source_cursor = t.request_source->open();
  t.source_read = 0;
  char skipped[4096];
  const auto wanted = static_cast<std::size_t>(offset);
  // The cursor is only read forwards, so an offset is reached by discarding bytes: 10000 takes
  // reads of 4096, 4096 and 1808 when each comes back full.
  while (t.source_read < wanted) {
    const std::size_t n = t.source_cursor->read(skipped, std::min(sizeof skipped, wanted - t.source_read));
    if (n == 0) return CURL_SEEKFUNC_FAIL;
    t.source_read += n;
  }
  return CURL_SEEKFUNC_OK;
}

}  // namespace

// `request_source` must be set already. The cursor is opened here, before the start, because
// `on_read` aborts the transfer without one.
void install_body_source(Transfer& t) {
  t.source_cursor = t.request_source->open();
  curl().easy_setopt(t.easy, CURLOPT_POST, 1L);
  curl().easy_setopt(t.easy, CURLOPT_READFUNCTION, &on_read);
  curl().easy_setopt(t.easy, CURLOPT_READDATA, &t);
  curl().easy_setopt(t.easy, CURLOPT_SEEKFUNCTION, &on_seek);
  curl().easy_setopt(t.easy, CURLOPT_SEEKDATA, &t);
  curl().easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_source->size()));
}

// `done` ends the sending too, so a transfer that failed in mid-upload does not keep its sender
// waiting.
bool sending_source(Transfer& t) {
  return t.request_source && !t.source_released && !t.done && t.source_read < t.request_source->size();
}

// Taking the mutex waits out a read in progress; afterwards the flag makes `on_read` abort and
// `on_seek` refuse.
void release_source(Transfer& t) {
  std::lock_guard lock(t.mutex);
  t.source_released = true;
  t.source_cursor.reset();
}

Transfer::Transfer() : easy(curl().easy_init()) {}

// The easy handle goes first, as it still refers to the header list and the multipart body.
Transfer::~Transfer() {
  if (easy != nullptr) curl().easy_cleanup(easy);
  if (header_list != nullptr) curl().slist_free_all(header_list);
  if (mime != nullptr) curl().mime_free(mime);
}

void install_callbacks(Transfer& t) {
  curl().easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl().easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl().easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl().easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl().easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
}

// Built on the first call, and the constructor calls `curl()`, so `curl_library()` must have
// succeeded before.
Engine& Engine::instance() {
  static Engine engine;
  return engine;
}

// The thread starts last, because `run` uses `multi_` at once.
Engine::Engine() {
  curl().global_init(CURL_GLOBAL_ALL);
  multi_ = curl().multi_init();
  thread_ = std::thread([this] { run(); });
}

// The multi handle is cleaned up only after the join, when the thread no longer uses it.
Engine::~Engine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl().multi_wakeup(multi_);
  thread_.join();
  curl().multi_cleanup(multi_);
}

void Engine::start(std::shared_ptr<Transfer> t) {
  {
    std::lock_guard lock(mutex_);
    ops_.push_back({OpKind::Start, std::move(t)});
  }
  curl().multi_wakeup(multi_);
}

void Engine::resume(std::shared_ptr<Transfer> t) {
  {
    std::lock_guard lock(mutex_);
    ops_.push_back({OpKind::Resume, std::move(t)});
  }
  curl().multi_wakeup(multi_);
}

void Engine::wake() { curl().multi_wakeup(multi_); }

// Only queues the removal. Callbacks can still run until the thread handles the operation, which
// therefore shares ownership of the transfer.
void Engine::abandon(std::shared_ptr<Transfer> t) {
  {
    std::lock_guard lock(mutex_);
    ops_.push_back({OpKind::Abandon, std::move(t)});
  }
  curl().multi_wakeup(multi_);
}

// Each pass applies the queued operations, lets curl work, collects finished transfers and waits.
// `active` keeps every transfer added to the multi handle alive.
void Engine::run() {
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
  auto finish = [&](const std::shared_ptr<Transfer>& t, CURLcode code) {
    {
      std::lock_guard lock(t->mutex);
      t->done = true;
      t->result = code;
      if (code != CURLE_OK) {
        t->error_text = t->error_buffer[0] != '\0' ? std::string(t->error_buffer) : curl().easy_strerror(code);
      }
    }
    t->signal.notify();
  };
  for (;;) {
    std::vector<Op> ops;
    bool stop = false;
    {
      std::lock_guard lock(mutex_);
      // Swapping the queue out keeps the lock short, so callers can queue more while these are
      // applied.
      ops.swap(ops_);
      stop = stopping_;
    }
    for (auto& op : ops) {
      CURL* easy = op.transfer->easy;
      switch (op.kind) {
        case OpKind::Start:
          if (curl().multi_add_handle(multi_, easy) == CURLM_OK) {
            active[easy] = op.transfer;
          } else {
            finish(op.transfer, CURLE_FAILED_INIT);
          }
          break;
        case OpKind::Resume:
          // A resume can arrive after the transfer has finished and left the multi handle; it is
          // then ignored.
          if (active.contains(easy)) {
            curl().easy_pause(easy, CURLPAUSE_CONT);
          }
          break;
        case OpKind::Abandon:
          if (auto it = active.find(easy); it != active.end()) {
            curl().multi_remove_handle(multi_, easy);
            active.erase(it);
          }
          break;
      }
    }
    // Checked after the operations, so a transfer started just before the stop is finished with an
    // error too and its waiter wakes.
    if (stop) {
      for (auto& [easy, t] : active) {
        curl().multi_remove_handle(multi_, easy);
        finish(t, CURLE_ABORTED_BY_CALLBACK);
      }
      return;
    }
    int running = 0;
    curl().multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active.find(msg->easy_handle);
      if (it == active.end()) continue;
      auto t = it->second;
      curl().multi_remove_handle(multi_, msg->easy_handle);
      active.erase(it);
      finish(t, msg->data.result);
    }
    passes_.fetch_add(1);
    // Waits up to a second for socket activity. A wakeup sent before this call still ends it at
    // once, so an operation queued during the pass is not delayed.
    curl().multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace tovan::http::detail
