/*
 * Checks the JSON lines a FileLayer writes, from the exact bytes of one line to the behaviour of
 * many threads on one file. Most cases go through FileStack, which joins a temporary folder, a
 * file layer and a filter into a subscriber, logs through its root context and reads the file back
 * as JSON. The first case calls the formatter directly and the last one only tries to open a file.
 */
#include "tovan/log/file_layer.hpp"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovan/base/json.hpp"
#include "tovan/log/log.hpp"
#include "tovan/log/subscriber.hpp"

namespace tovan::log {
namespace {

using testing::read_lines;
using testing::TempDir;

// Keeps the order of the object, so tests can check the order of keys as well as their presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) {
    out.push_back(k);
  }
  return out;
}

// Member order matters: file is built from dir, and dir is destroyed last, after the subscriber is
// released.
struct FileStack {
  TempDir dir;
  std::filesystem::path file = dir.path() / "test.log";
  std::shared_ptr<Subscriber> subscriber;
  Context root;

  explicit FileStack(std::string_view directives) {
    Subscriber::Builder b;
    b.add(FileLayer::open(file).value(), Filter::parse(directives).value());
    subscriber = b.build();
    root = Context(subscriber);
  }
  std::vector<Json> lines() const {
    std::vector<Json> out;
    for (const auto& l : read_lines(file)) {
      out.push_back(Json::parse(l));
    }
    return out;
  }
};

TEST(LogFileLayer, FormatsTheExactLine) {
  // One field for each kind of value; the empty one must leave no trace in the line.
  const Field fields[] = {{"n", -3},   {"u", 7u},         {"f", 2.0}, {"b", false},
                          {"s", "x"}, {"d", Debug{"[1]"}}, {"skip", empty}};
  // Nine fraction digits go in and six come out: .123456789 is cut to .123456, not rounded to
  // .123457.
  const Event e{Level::info, "tovan::t", "hi \"there\"", fields,
                parse_rfc3339("2025-03-04T05:06:07.123456789Z").value()};
  EXPECT_EQ(FileLayer::format_line(e, Scope(nullptr, 0)),
            R"({"timestamp":"2025-03-04T05:06:07.123456Z","level":"INFO",)"
            R"("fields":{"message":"hi \"there\"","n":-3,"u":7,"f":2.0,"b":false,"s":"x","d":"[1]"},)"
            R"("target":"tovan::t"})"
            "\n");
}

TEST(LogFileLayer, WritesSpansOfAdmittedSpansOuterFirst) {
  FileStack s("tovan=debug");
  {
    // trace_output is declared empty because record() fills only declared names; its value comes
    // later.
    auto outer = span(s.root, Level::info, "tovan::agents", "reply", {{"session.id", "s1"}, {"trace_output", empty}});
    // "other" matches no directive and there is no bare level, so this span is refused and inner
    // hangs below outer.
    auto skipped = span(outer.context(), Level::info, "other", "not admitted", {{"x", 1}});
    auto inner = span(skipped.context(), Level::debug, "tovan::agents", "stream", {{"tokens", 5}});
    outer.record("trace_output", "out");
    error(inner.context(), "tovan::agents::reply", "inside", {{"code", 42}});
    info(s.root, "tovan::agents", "outside");
    info(inner.context(), "other", "not admitted event");
  }
  const auto lines = s.lines();
  // Of three events the one for "other" is refused. Opening, filling and closing spans add no
  // lines.
  ASSERT_EQ(lines.size(), 2u);

  const Json& in = lines[0];
  EXPECT_EQ(keys(in), (std::vector<std::string>{"timestamp", "level", "fields", "target", "span", "spans"}));
  EXPECT_TRUE(std::regex_match(in["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
  EXPECT_EQ(in["level"], "ERROR");
  EXPECT_EQ(in["fields"].dump(), R"({"message":"inside","code":42})");
  EXPECT_EQ(in["target"], "tovan::agents::reply");
  // "span" is the innermost span, which also ends the "spans" list; the name follows the fields.
  EXPECT_EQ(in["span"].dump(), R"({"tokens":5,"name":"stream"})");
  EXPECT_EQ(in["spans"].dump(),
            R"([{"session.id":"s1","trace_output":"out","name":"reply"},{"tokens":5,"name":"stream"}])");

  const Json& out = lines[1];
  // Without an open span both span keys are left out, rather than written empty.
  EXPECT_EQ(keys(out), (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
  EXPECT_EQ(out["fields"].dump(), R"({"message":"outside"})");
}

TEST(LogFileLayer, ConcurrentWritersProduceWholeLines) {
  FileStack s("info");
  constexpr int kThreads = 8;
  constexpr int kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      // Long lines, so a split write would show.
      const std::string payload(4000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) {
        info(s.root, "tovan::x", payload, {{"thread", t}, {"i", i}});
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  const auto raw = read_lines(s.file);
  // 8 threads with 300 lines each give 2400; a lost or split line changes the count.
  ASSERT_EQ(raw.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& l : raw) {
    const Json j = Json::parse(l);  // throws, failing the test, on a torn line
    const int t = j["fields"]["thread"];
    // Length and letter both depend on the thread (thread 2 writes 4002 times 'c'), so text mixed
    // from two writers would not match.
    EXPECT_EQ(j["fields"]["message"].get<std::string>(), std::string(4000 + t, static_cast<char>('a' + t)));
    EXPECT_EQ(j["fields"]["i"], next[t]++);  // each thread's lines in its own order
  }
}

TEST(LogFileLayer, ReportsAFileThatCannotBeOpened) {
  TempDir dir;
  // The folder "missing" does not exist, and opening must fail rather than create it.
  auto r = FileLayer::open(dir.path() / "missing" / "x.log");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Failed to open log file: " + (dir.path() / "missing" / "x.log").string());
  ASSERT_EQ(r.error().causes().size(), 1u);
}

}  // namespace
}  // namespace tovan::log
