/*
 * Checks how a subscriber passes spans and events to its layers, by comparing the exact sequence
 * of callbacks as text. A test builds a subscriber over recording layers, logs through a Context
 * or a span's context, then takes the recorded lines. Spans close when their handles go out of
 * scope, so the placement of blocks and of take() decides whether close lines appear. Parentage
 * travels in the context passed along, not in the thread, which the coroutine test shows by
 * resuming on several threads. The last test installs a process-wide subscriber, while the others
 * pass their own.
 */
#include "tovan/log/subscriber.hpp"

#include <coroutine>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tovan/log/log.hpp"

namespace tovan::log {
namespace {

// Marks the kinds apart, so a comparison also catches a value stored as the wrong alternative: a
// string is quoted, a Debug text gets a prefix, and numbers and booleans print plainly.
std::string value_text(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Empty>) {
          return "<empty>";
        } else if constexpr (std::is_same_v<T, Debug>) {
          return "debug:" + x.text;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "'" + x + "'";
        } else {
          return fmt::format("{}", x);
        }
      },
      v);
}

// Writes every callback as one line of text, so tests compare whole sequences.
class RecordingLayer : public Layer {
public:
  explicit RecordingLayer(std::function<bool(const Metadata&)> interest = {}) : interest_(std::move(interest)) {}

  // An empty function means interest in everything; calling it unchecked would throw
  // std::bad_function_call.
  bool interested(const Metadata& m) const override { return !interest_ || interest_(m); }

  void on_new_span(const SpanRecord& span, const Scope& parents) override {
    // Null when this layer sees no enclosing span, which is printed as a dash.
    const SpanRecord* p = parents.innermost();
    add(fmt::format("open {} parent={}", span.name(), p ? p->name() : "-"));
  }
  void on_record(const SpanRecord& span, std::span<const Field> values) override {
    std::string line = "record " + span.name();
    for (const auto& v : values) {
      line += fmt::format(" {}={}", v.name, value_text(v.value));
    }
    add(line);
  }
  void on_event(const Event& e, const Scope& scope) override {
    std::string line = fmt::format("event {} {} {}", level_name(e.level), e.target, e.message);
    for (const auto& f : e.fields) {
      line += fmt::format(" {}={}", f.name, value_text(f.value));
    }
    line += " in [";
    for (const SpanRecord* s : scope.outermost_first()) {
      line += " " + s->name();
    }
    add(line + " ]");
  }
  void on_close(const SpanRecord& span) override { add("close " + span.name()); }

  // Hands over the lines and empties the list under one lock, so a later take() returns just what
  // came after.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

private:
  // Locked because the coroutine test logs from other threads as well.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

  std::function<bool(const Metadata&)> interest_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One recording layer behind one filter, with a root context to log through. The layer pointer is
// kept so that a test can read back what the subscriber delivered.
struct Stack {
  std::shared_ptr<RecordingLayer> layer = std::make_shared<RecordingLayer>();
  std::shared_ptr<Subscriber> subscriber;
  Context root;

  explicit Stack(std::string_view directives = "trace") {
    Subscriber::Builder b;
    b.add(layer, Filter::parse(directives).value());
    subscriber = b.build();
    root = Context(subscriber);
  }
};

using Lines = std::vector<std::string>;

TEST(LogSubscriber, FieldsKeepTheirKinds) {
  Stack s;
  enum class Color { red = 2 };
  info(s.root, "t", "kinds",
       {{"s", "text"},
        {"str", std::string("owned")},
        {"i", -3},
        {"u", 7u},
        {"f", 2.5},
        {"b", true},
        {"e", Color::red},
        {"c", 'x'},
        {"err", Error("inner").context("Failed to go")},
        {"d", Debug{"[1, 2]"}}});
  // The enum arrives as its number and the char as a string. The error becomes a Debug text with
  // its context first and the cause after it.
  EXPECT_EQ(s.layer->take(), Lines{"event INFO t kinds s='text' str='owned' i=-3 u=7 f=2.5 b=true e=2 c='x' "
                                   "err=debug:Failed to go: inner d=debug:[1, 2] in [ ]"});
}

TEST(LogSubscriber, EachLayerHasItsOwnFilterAndInterest) {
  auto file = std::make_shared<RecordingLayer>();
  auto export_layer =
      std::make_shared<RecordingLayer>([](const Metadata& m) { return m.target.starts_with("tovan::"); });
  Subscriber::Builder b;
  b.add(file, Filter::parse("tovan=info,warn").value());
  b.add(export_layer, Filter::level_floor(Level::debug));
  const Context root(b.build());

  // The file filter stops this at info, while the export floor lets debug through.
  debug(root, "tovan::agents", "only export");
  // The file's default is warn, so this passes because `tovan` matches the start of `tovan_cli` as
  // plain text. The export layer's interest asks for `tovan::` and turns it down.
  info(root, "tovan_cli::session", "only file");
  trace(root, "tovan::agents", "nobody");
  // One willing layer is enough for enabled(): nobody takes trace, but the export layer takes
  // debug.
  EXPECT_FALSE(enabled(root, Level::trace, "tovan::agents"));
  EXPECT_TRUE(enabled(root, Level::debug, "tovan::agents"));

  EXPECT_EQ(file->take(), Lines{"event INFO tovan_cli::session only file in [ ]"});
  EXPECT_EQ(export_layer->take(), Lines{"event DEBUG tovan::agents only export in [ ]"});
}

TEST(LogSubscriber, SpansNestPerLayerAndCloseInnerFirst) {
  auto a = std::make_shared<RecordingLayer>();
  auto b = std::make_shared<RecordingLayer>();
  Subscriber::Builder builder;
  builder.add(a, Filter::parse("info").value());
  builder.add(b, Filter::parse("tovan=info,off").value());
  auto subscriber = builder.build();
  {
    const Context root(subscriber);
    auto outer = span(root, Level::info, "tovan::agents", "outer");
    {
      // Layer b rejects the middle span, so its inner span's parent is the outer one.
      auto middle = span(outer.context(), Level::info, "other", "middle");
      auto inner = span(middle.context(), Level::info, "tovan::x", "inner");
      warn(inner.context(), "tovan::x", "deep");
    }
    // No layer wants a debug span: it is disabled and its children attach to `outer`.
    auto hidden = span(outer.context(), Level::debug, "tovan::x", "hidden");
    EXPECT_FALSE(hidden.is_enabled());
    EXPECT_EQ(hidden.id(), 0u);
    info(hidden.context(), "tovan::x", "under hidden");
    // Middle and inner closed with their block and hidden was never opened, which leaves outer.
    EXPECT_EQ(subscriber->registry().open_count(), 1u);
  }
  EXPECT_EQ(subscriber->registry().open_count(), 0u);
  EXPECT_EQ(a->take(), (Lines{"open outer parent=-", "open middle parent=outer", "open inner parent=middle",
                              "event WARN tovan::x deep in [ outer middle inner ]", "close inner", "close middle",
                              "event INFO tovan::x under hidden in [ outer ]", "close outer"}));
  // The same warning has two spans in scope here and three in layer a, since each layer sees just
  // the spans its own filter accepted.
  EXPECT_EQ(b->take(), (Lines{"open outer parent=-", "open inner parent=outer",
                              "event WARN tovan::x deep in [ outer inner ]", "close inner",
                              "event INFO tovan::x under hidden in [ outer ]", "close outer"}));
}

TEST(LogSubscriber, RecordsOnlyDeclaredFields) {
  Stack s;
  {
    // The `empty` value declares trace_output without a value yet, which is what allows the later
    // record() to fill it.
    auto sp = span(s.root, Level::info, "t", "reply", {{"session.id", "s1"}, {"trace_output", empty}, {"n", 1}});
    EXPECT_EQ(s.subscriber->registry().find(sp.id()).get(), sp.context().span());
    sp.record("trace_output", "done");
    // The undeclared name is dropped and the rest of the batch goes on; the next call has nothing
    // left, so the layer gets no callback for it.
    sp.record({{"undeclared", 1}, {"n", 2}});
    sp.record("undeclared", 3);
    // Recording replaces a value in place: the order stays that of the declaration, and n goes
    // from 1 to 2.
    const std::vector<SpanField> expected = {{"session.id", std::string("s1")}, {"trace_output", std::string("done")}, {"n", std::int64_t{2}}};
    EXPECT_EQ(sp.context().span()->fields(), expected);
  }
  EXPECT_EQ(s.layer->take(),
            (Lines{"open reply parent=-", "record reply trace_output='done'", "record reply n=2", "close reply"}));
}

TEST(LogSubscriber, MacrosBuildNothingWhenFilteredOut) {
  Stack s("tovan=info");
  int built = 0;
  auto costly = [&] {
    ++built;
    return std::string("value");
  };
  // The three calls fail the filter in different ways: debug is below info, `other` matches no
  // directive, and the span is debug too. None may evaluate its arguments.
  TOVAN_LOG_DEBUG_IN(s.root, "tovan::x", costly(), {"k", costly()});
  TOVAN_LOG_INFO_IN(s.root, "other", costly(), {"k", costly()});
  auto hidden = TOVAN_SPAN_IN(s.root, Level::debug, "tovan::x", "hidden", {"k", costly()});
  EXPECT_EQ(built, 0);

  TOVAN_LOG_INFO_IN(s.root, "tovan::x", costly(), {"k", costly()}, {"n", 1});
  auto shown = TOVAN_SPAN_IN(s.root, Level::info, "tovan::x", "shown", {"k", costly()});
  TOVAN_LOG_WARN_IN(shown.context(), "tovan::x", "plain");
  // Two calls come from the event, for its message and k, and one from the span's k.
  EXPECT_EQ(built, 3);
  // No close line is expected, because `shown` is still alive when the lines are taken.
  EXPECT_EQ(s.layer->take(), (Lines{"event INFO tovan::x value k='value' n=1 in [ ]", "open shown parent=-",
                                    "event WARN tovan::x plain in [ shown ]"}));
}

// A coroutine that suspends at each `co_await Pause{}` until someone resumes it, on
// whatever thread that is.
struct Task {
  struct promise_type {
    Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    // Nothing in the body runs before the first resume(), so creating a task opens no span.
    std::suspend_always initial_suspend() noexcept { return {}; }
    // Stays suspended at the end, so the frame still exists for done() and is freed by ~Task.
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  explicit Task(std::coroutine_handle<promise_type> h) : handle(h) {}
  // Leaves the source without a handle, so the frame is destroyed once.
  Task(Task&& o) noexcept : handle(std::exchange(o.handle, {})) {}
  ~Task() {
    if (handle) {
      handle.destroy();
    }
  }
  void resume() { handle.resume(); }
  bool done() const { return handle.done(); }
  std::coroutine_handle<promise_type> handle;
};
struct Pause : std::suspend_always {};

// The parameters are taken by value because the frame outlives the call: a reference to the name's
// temporary string would dangle by the first resume. The spans are locals of the frame, so they
// stay open across suspensions and close, inner first, when the body ends.
Task step(Context ctx, std::string name) {
  auto sp = span(ctx, Level::info, "tovan::agents", name);
  co_await Pause{};
  info(sp.context(), "tovan::agents", name + " after resume");
  co_await Pause{};
  auto inner = span(sp.context(), Level::info, "tovan::agents", name + ".inner");
  info(inner.context(), "tovan::agents", name + " inner");
}

TEST(LogSubscriber, SpanContextFollowsTheCoroutineNotTheThread) {
  Stack s;
  Task a = step(s.root, "a");
  Task b = step(s.root, "b");
  a.resume();  // opens a, suspends
  b.resume();  // opens b on the same thread, suspends
  // Each join comes before the next resume, so the coroutines change threads but never run at the
  // same time, and the order of lines is fixed. Each task needs three resumes: one to start and
  // one for each Pause.
  std::thread([&] { a.resume(); }).join();
  b.resume();
  std::thread([&] { b.resume(); }).join();
  a.resume();
  EXPECT_TRUE(a.done() && b.done());
  EXPECT_EQ(s.layer->take(), (Lines{
                                 "open a parent=-",
                                 "open b parent=-",
                                 "event INFO tovan::agents a after resume in [ a ]",
                                 "event INFO tovan::agents b after resume in [ b ]",
                                 "open b.inner parent=b",
                                 "event INFO tovan::agents b inner in [ b b.inner ]",
                                 "close b.inner",
                                 "close b",
                                 "open a.inner parent=a",
                                 "event INFO tovan::agents a inner in [ a a.inner ]",
                                 "close a.inner",
                                 "close a",
                             }));
}

TEST(LogSubscriber, GlobalInstallsOnce) {
  Stack first("info");
  Stack second("info");
  // Dropped rather than held back: the first layer's lines below do not include it. This relies on
  // no earlier test in the process having installed a global subscriber.
  info("tovan::x", "before install");  // nowhere to go
  ASSERT_TRUE(install_global(first.subscriber).has_value());
  auto again = install_global(second.subscriber);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "Failed to set global subscriber: a global subscriber has already been installed");
  // The refused second install leaves the first in place.
  EXPECT_EQ(global_subscriber(), first.subscriber.get());

  TOVAN_LOG_INFO("tovan::x", "to global", {"n", 1});
  auto sp = TOVAN_SPAN(Level::info, "tovan::x", "global span");
  warn(sp.context(), "tovan::x", "inside");
  EXPECT_EQ(first.layer->take(), (Lines{"event INFO tovan::x to global n=1 in [ ]", "open global span parent=-",
                                        "event WARN tovan::x inside in [ global span ]"}));
  EXPECT_TRUE(second.layer->take().empty());
}

}  // namespace
}  // namespace tovan::log
