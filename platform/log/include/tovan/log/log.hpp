#pragma once
// The logging calls of every library. Each call names its target, by convention the module
// path of the code ("tovan::agents::reply"), and takes fields as `{"key", value}`.
//
//   TOVAN_LOG_INFO("tovan::session", "session saved", {"id", id}, {"messages", n});
//   TOVAN_LOG_WARN_IN(ctx, "tovan::agents::reply", "tool failed", {"error", err});
//   auto span = TOVAN_SPAN_IN(ctx, log::Level::info, "tovan::agents::agent", "reply",
//                             {"session.id", id}, {"trace_output", log::empty});
//
// The macros test the filters first and evaluate the message and fields only when some
// layer takes the record. The functions (log::info(ctx, target, message, {fields})) also
// test first, but their arguments are built before the call. The forms without a context
// log outside any span to the process-wide subscriber; see context.hpp for spans.

#include <initializer_list>
#include <span>
#include <string_view>

#include "tovan/log/context.hpp"
#include "tovan/log/field.hpp"
#include "tovan/log/level.hpp"

namespace tovan::log {

namespace detail {
std::uint64_t event_interest(const Context& ctx, Level level, std::string_view target);
void emit(const Context& ctx, std::uint64_t interest, Level level, std::string_view target,
          std::string_view message, std::initializer_list<Field> fields);
std::uint64_t span_interest(const Context& ctx, Level level, std::string_view target, std::string_view name);
Span open_span(const Context& parent, std::uint64_t interest, Level level, std::string_view target,
               std::string_view name, std::initializer_list<Field> fields);

// Builds the fields only for a span some layer takes; `fields(open)` calls `open({...})`.
template <class F>
Span make_span(const Context& parent, Level level, std::string_view target, std::string_view name, F&& fields) {
  const auto interest = span_interest(parent, level, target, name);
  if (interest == 0) {
    return Span(parent);
  }
  return std::forward<F>(fields)(
      [&](std::initializer_list<Field> list) { return open_span(parent, interest, level, target, name, list); });
}
}  // namespace detail

[[nodiscard]] inline bool enabled(const Context& ctx, Level level, std::string_view target) {
  return detail::event_interest(ctx, level, target) != 0;
}

inline void event(const Context& ctx, Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  if (const auto interest = detail::event_interest(ctx, level, target)) {
    detail::emit(ctx, interest, level, target, message, fields);
  }
}

[[nodiscard]] inline Span span(const Context& parent, Level level, std::string_view target, std::string_view name,
                               std::initializer_list<Field> fields = {}) {
  if (const auto interest = detail::span_interest(parent, level, target, name)) {
    return detail::open_span(parent, interest, level, target, name, fields);
  }
  return Span(parent);
}

#define TOVAN_LOG_DEFINE_LEVEL_(fn, lvl)                                                                       \
  inline void fn(const Context& ctx, std::string_view target, std::string_view message,                       \
                 std::initializer_list<Field> fields = {}) {                                                   \
    event(ctx, Level::lvl, target, message, fields);                                                          \
  }                                                                                                            \
  inline void fn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) { \
    event(Context{}, Level::lvl, target, message, fields);                                                    \
  }
TOVAN_LOG_DEFINE_LEVEL_(trace, trace)
TOVAN_LOG_DEFINE_LEVEL_(debug, debug)
TOVAN_LOG_DEFINE_LEVEL_(info, info)
TOVAN_LOG_DEFINE_LEVEL_(warn, warn)
TOVAN_LOG_DEFINE_LEVEL_(error, error)
#undef TOVAN_LOG_DEFINE_LEVEL_

}  // namespace tovan::log

#define TOVAN_LOG_EVENT_IN(ctx, level, target, message, ...)                                                 \
  do {                                                                                                       \
    const ::tovan::log::Context& tovan_log_ctx_ = (ctx);                                                     \
    const ::tovan::log::Level tovan_log_level_ = (level);                                                    \
    const ::std::string_view tovan_log_target_ = (target);                                                   \
    if (const auto tovan_log_interest_ =                                                                     \
            ::tovan::log::detail::event_interest(tovan_log_ctx_, tovan_log_level_, tovan_log_target_)) {     \
      ::tovan::log::detail::emit(tovan_log_ctx_, tovan_log_interest_, tovan_log_level_, tovan_log_target_,   \
                                 (message), {__VA_ARGS__});                                                  \
    }                                                                                                        \
  } while (false)

#define TOVAN_LOG_EVENT(level, target, message, ...) \
  TOVAN_LOG_EVENT_IN(::tovan::log::Context{}, level, target, message, __VA_ARGS__)

#define TOVAN_LOG_TRACE(target, message, ...) TOVAN_LOG_EVENT(::tovan::log::Level::trace, target, message, __VA_ARGS__)
#define TOVAN_LOG_DEBUG(target, message, ...) TOVAN_LOG_EVENT(::tovan::log::Level::debug, target, message, __VA_ARGS__)
#define TOVAN_LOG_INFO(target, message, ...) TOVAN_LOG_EVENT(::tovan::log::Level::info, target, message, __VA_ARGS__)
#define TOVAN_LOG_WARN(target, message, ...) TOVAN_LOG_EVENT(::tovan::log::Level::warn, target, message, __VA_ARGS__)
#define TOVAN_LOG_ERROR(target, message, ...) TOVAN_LOG_EVENT(::tovan::log::Level::error, target, message, __VA_ARGS__)

#define TOVAN_LOG_TRACE_IN(ctx, target, message, ...) \
  TOVAN_LOG_EVENT_IN(ctx, ::tovan::log::Level::trace, target, message, __VA_ARGS__)
#define TOVAN_LOG_DEBUG_IN(ctx, target, message, ...) \
  TOVAN_LOG_EVENT_IN(ctx, ::tovan::log::Level::debug, target, message, __VA_ARGS__)
#define TOVAN_LOG_INFO_IN(ctx, target, message, ...) \
  TOVAN_LOG_EVENT_IN(ctx, ::tovan::log::Level::info, target, message, __VA_ARGS__)
#define TOVAN_LOG_WARN_IN(ctx, target, message, ...) \
  TOVAN_LOG_EVENT_IN(ctx, ::tovan::log::Level::warn, target, message, __VA_ARGS__)
#define TOVAN_LOG_ERROR_IN(ctx, target, message, ...) \
  TOVAN_LOG_EVENT_IN(ctx, ::tovan::log::Level::error, target, message, __VA_ARGS__)

// An expression giving a log::Span; the fields are built only when some layer takes it.
#define TOVAN_SPAN_IN(ctx, level, target, name, ...)                  \
  ::tovan::log::detail::make_span((ctx), (level), (target), (name), \
                                  [&](auto&& tovan_log_open_) { return tovan_log_open_({__VA_ARGS__}); })
#define TOVAN_SPAN(level, target, name, ...) TOVAN_SPAN_IN(::tovan::log::Context{}, level, target, name, __VA_ARGS__)
