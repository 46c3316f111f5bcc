#pragma once
// The loopback HTTP server a browser sign-in is redirected to: one GET route on
// 127.0.0.1, its query decoded into a map, the handler's page answered. Each flow brings
// its own route, port, pages and status codes; the listener only serves them.

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tovan/async/oneshot.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::oauth_callback {

using async::Task;
using Query = std::map<std::string, std::string>;

// An origin-form query decoded as form pairs ('+' is a space). A name given twice or a
// broken percent escape gives none: a redirect never repeats a name, so such a query is
// not the one the flow asked for.
std::optional<Query> decode_query(std::string_view query);

// The same decoding for a flow that forgives what a browser may send: a percent escape
// that does not decode stays as written and bytes that are no UTF-8 become U+FFFD. A name
// of `fields` given twice refuses the query with "duplicate field `<name>`"; any other
// name may repeat, its first value counts.
std::expected<Query, std::string> decode_query_fields(std::string_view query,
                                                      std::initializer_list<std::string_view> fields);

// The code a browser redirect carries, or why it is refused: the provider's own error
// (its description when given), "Missing authorization code", or "Invalid state -
// potential CSRF attack" when the state is not the one the flow sent.
std::expected<std::string, std::string> authorization_code(const Query& query, std::string_view expected_state);

struct CallbackPage {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  // Runs once the page is written, for a flow that hands the code over only when the
  // browser has its answer.
  std::function<void()> after;
};

struct ListenerOptions {
  std::uint16_t port = 0;  // 0: the system picks a free one
  std::string path;        // the one route
  bool answer_head = false;         // HEAD on the route is answered like GET, without a body
  bool method_not_allowed = false;  // other methods on the route get 405 instead of 404
  std::string bad_query_body = "Failed to deserialize query string";
  std::string not_found_body = "Not Found";
  std::string method_not_allowed_body = "Method Not Allowed";
  std::string allow;  // the Allow header of a 405, when given
  // Told why serving ended when it was not stopped (an accept that failed).
  std::function<void(const std::string&)> on_serve_error;
};

// The 400 of a query a flow cannot read: "Failed to deserialize query string: <why>".
CallbackPage refused_query_page(std::string_view why);

using CallbackHandler = std::function<CallbackPage(const Query&)>;
// Gets the query text after "?" as it came, for a flow with its own decoding and texts.
using RawCallbackHandler = std::function<CallbackPage(std::string_view query)>;

class CallbackListener {
public:
  struct Impl;
  // Binds and starts serving in a task of its own; the bind error as it came.
  static Task<std::expected<std::shared_ptr<CallbackListener>, std::error_code>> start(ListenerOptions options,
                                                                                       CallbackHandler handler);
  static Task<std::expected<std::shared_ptr<CallbackListener>, std::error_code>> start_raw(ListenerOptions options,
                                                                                           RawCallbackHandler handler);
  explicit CallbackListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // Ends serving; once it returns the port accepts no more connections.
  Task<void> stop();

private:
  std::shared_ptr<Impl> impl_;
};

// The sending half of a one-shot channel that only the first accepted callback takes.
template <class T>
class CodeSlot {
public:
  explicit CodeSlot(async::OneshotSender<T> tx) : tx_(std::move(tx)) {}
  // False when a callback took it already or the waiting side is gone.
  bool deliver(T value) {
    std::optional<async::OneshotSender<T>> tx;
    {
      std::lock_guard lock(mutex_);
      tx.swap(tx_);
    }
    if (!tx) return false;
    return std::move(*tx).send(std::move(value)).has_value();
  }
  [[nodiscard]] bool taken() const {
    std::lock_guard lock(mutex_);
    return !tx_.has_value();
  }

private:
  mutable std::mutex mutex_;
  std::optional<async::OneshotSender<T>> tx_;
};

template <class T>
std::pair<std::shared_ptr<CodeSlot<T>>, async::OneshotReceiver<T>> make_code_slot() {
  auto [tx, rx] = async::make_oneshot<T>();
  return {std::make_shared<CodeSlot<T>>(std::move(tx)), std::move(rx)};
}

// An HTML page whose `value` reaches the slot only once the page is written: a flow stops
// the listener as soon as it hears, which must not cut the browser's page off.
template <class T>
CallbackPage page_then_deliver(int status, std::string body, std::shared_ptr<CodeSlot<T>> slot, T value) {
  return CallbackPage{status, "text/html; charset=utf-8", std::move(body),
                      [slot = std::move(slot), value = std::move(value)]() mutable {
                        (void)slot->deliver(std::move(value));
                      }};
}

// Whether an HTML escape writes the slash as "&#x2f;" too, as template engines do.
enum class Slash { Escaped, Kept };
// Escapes text for an HTML page: & < > " (as &quot;), ' (as &#x27;) and the slash.
std::string html_escape(std::string_view text, Slash slash = Slash::Escaped);

}  // namespace tovan::oauth_callback
