/*
 * Runs small shell scripts through collect_output and checks both things it produces: the output
 * lines sent over one channel and the notifications sent over another for a live listener. The
 * helper spawns the child, lets the collection finish, and only then empties both channels into
 * one value for the tests to compare. The second group of tests needs no process: it checks how
 * notification parameters and stream names are parsed from JSON, and which shapes are refused.
 */
#include "tovan/developer/shell_output.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <tovan/async/runtime.hpp>
#include <tovan/os/async_child_process.hpp>

namespace tovan::developer {
namespace {

struct Collected {
  std::vector<OutputLine> lines;  // one a line, split from the pieces that came
  // Counts channel items before they are split, which shows whether lines were sent in groups.
  std::size_t pieces = 0;
  std::vector<Json> notifications;
};

// Runs `script` under /bin/sh and collects its output as the shell tool does.
Collected collect(async::Runtime& runtime, std::string script, bool listen = true) {
  // The script and the flag are parameters, not captures, so the coroutine frame holds its own
  // copies across each suspension.
  return runtime.block_on([](std::string script, bool listen) -> async::Task<Collected> {
    os::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", std::move(script)};
    options.stdin_mode = os::Stdio::Null;
    options.stdout_mode = os::Stdio::Pipe;
    options.stderr_mode = os::Stdio::Pipe;
    auto child = os::AsyncChildProcess::spawn(co_await boost::asio::this_coro::executor, options);
    EXPECT_TRUE(child);
    auto [line_tx, line_rx] = async::make_unbounded_channel<OutputLine>();
    // Nothing reads this channel until collect_output has returned, so the notifications of one
    // run have to fit in its 256 places.
    auto [note_tx, note_rx] = async::make_channel<mcp::Notification>(256);
    std::optional<async::Sender<mcp::Notification>> notes;
    if (listen) notes = note_tx;
    // The local sender is given up, so the copy in notes, if there is one, is the only one left
    // for collect_output.
    note_tx.reset();
    // The pipes are read to their end before the child is waited for. The other way round, a
    // script that fills a pipe would block and never exit.
    auto done = co_await collect_output(std::move(child->stdout_pipe()), std::move(child->stderr_pipe()),
                                        std::move(line_tx), std::move(notes));
    EXPECT_TRUE(done);
    (void)co_await child->wait();
    Collected out;
    while (auto piece = line_rx.try_receive()) {
      ++out.pieces;
      std::string_view text = piece->text;
      // Splits a piece at its line feeds: "a\nb" becomes "a" and "b". What follows the last feed
      // is stored even if empty, so a piece that ended in a feed would add an extra empty line and
      // upset the counts below.
      for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n')) {
        out.lines.push_back({piece->stream, std::string(text.substr(0, at))});
        text.remove_prefix(at + 1);
      }
      out.lines.push_back({piece->stream, std::string(text)});
    }
    while (auto note = note_rx.try_receive()) {
      EXPECT_EQ(note->method, "tovan/developer_shell_output");
      out.notifications.push_back(*note->params);
    }
    co_return out;
  }(std::move(script), listen));
}

Json chunk(const char* stream, const char* output) { return {{"stream", stream}, {"output", output}}; }

// Builds the JSON form of one notification, used both as the expected value and as input for the
// parser.
Json note(std::uint64_t seq, std::vector<Json> chunks, bool truncated = false) {
  Json out = Json::object();
  out["sequence"] = seq;
  out["chunks"] = Json::array();
  for (auto& c : chunks) out["chunks"].push_back(std::move(c));
  out["truncated"] = truncated;
  return out;
}

class ShellOutput : public ::testing::Test {
protected:
  async::Runtime runtime;
};

TEST_F(ShellOutput, TheFirstLineGoesOutAtOnceTheRestInBatchesByStream) {
  // The pauses fix the order of arrival between the two pipes, which is otherwise up to the
  // scheduler. They add up to about 40 ms, short enough for the later lines to share one batch.
  auto got = collect(runtime, "echo first; sleep 0.02; echo a; echo b; sleep 0.01; echo c >&2; sleep 0.01; echo d");
  ASSERT_EQ(got.notifications.size(), 2u);
  EXPECT_EQ(got.notifications[0], note(1, {chunk("stdout", "first\n")}));
  // Neighbouring lines of one stream are joined, so a and b share a chunk. The line on stderr ends
  // that chunk, and d starts a new one instead of joining the earlier stdout text.
  EXPECT_EQ(got.notifications[1],
            note(2, {chunk("stdout", "a\nb\n"), chunk("stderr", "c\n"), chunk("stdout", "d\n")}));
  ASSERT_EQ(got.lines.size(), 5u);
  EXPECT_EQ(got.lines[3].stream, OutputStream::stderr_stream);
  EXPECT_EQ(got.lines[3].text, "c");
}

TEST_F(ShellOutput, LineTextsKeepCarriageReturnsAndRepairUtf8) {
  // The script emits a carriage return, the byte 0xFF, which is not valid UTF-8, and a last line
  // without a line feed.
  auto got = collect(runtime, "printf 'a\\r\\n\\377\\nlast'");
  ASSERT_EQ(got.lines.size(), 3u);
  EXPECT_EQ(got.lines[0].text, "a\r");
  EXPECT_EQ(got.lines[1].text, "\xEF\xBF\xBD");
  EXPECT_EQ(got.lines[2].text, "last");
  // The texts are joined because the split into notifications depends on timing. Compared with the
  // kept lines, the streamed form loses the carriage return and gains a line feed after the last
  // line.
  std::string streamed;
  for (const auto& n : got.notifications) {
    for (const auto& c : n.at("chunks")) streamed += c.at("output").get<std::string>();
  }
  EXPECT_EQ(streamed, "a\n\xEF\xBF\xBD\nlast\n");
}

TEST_F(ShellOutput, StreamingStopsAtTheCapWhileEveryLineStillArrives) {
  // 3000 lines of 100 bytes with their line feeds.
  auto got = collect(runtime, "i=0; line=$(printf '%099d' 0); while [ $i -lt 3000 ]; do echo $line; i=$((i+1)); done");
  EXPECT_EQ(got.lines.size(), 3000u);
  // The lines of one read travel together, not one string each.
  EXPECT_LT(got.pieces, 300u);
  ASSERT_GE(got.notifications.size(), 3u);
  // The last notification carries no chunks and only reports the truncation; its sequence number
  // equals the count because numbering starts at 1 without gaps.
  EXPECT_EQ(got.notifications.back(), note(got.notifications.size(), {}, true));
  std::uint64_t streamed = 0;
  for (std::size_t i = 0; i < got.notifications.size(); ++i) {
    EXPECT_EQ(got.notifications[i].at("sequence"), i + 1);
    for (const auto& c : got.notifications[i].at("chunks")) streamed += c.at("output").get<std::string>().size();
  }
  // That is 2621 lines of 100 bytes out of 3000; a line is streamed whole or not at all.
  EXPECT_EQ(streamed, 262100u);  // the whole lines below the cap
}

TEST_F(ShellOutput, WithoutAListenerOnlyTheLinesAreKept) {
  auto got = collect(runtime, "echo a; echo b >&2", false);
  EXPECT_EQ(got.lines.size(), 2u);
  EXPECT_TRUE(got.notifications.empty());
}

}  // namespace
}  // namespace tovan::developer

namespace tovan::developer {
namespace {

TEST(ShellOutputReading, ParametersReadBackAndOtherShapesAreRefused) {
  ShellOutputNotificationParams sent{7, {{OutputStream::stderr_stream, "oops\n"}, {OutputStream::stdout_stream, "a\nb\n"}},
                                     true};
  auto read = ShellOutputNotificationParams::from_notification(mcp::Notification{shell_output_method, sent.to_json()});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sequence, 7u);
  EXPECT_TRUE(read->truncated);
  ASSERT_EQ(read->chunks.size(), 2u);
  EXPECT_EQ(read->chunks[0].stream, OutputStream::stderr_stream);
  EXPECT_EQ(read->chunks[1].output, "a\nb\n");

  // The first entry has valid parameters under another method name. The others have the right name
  // but an array as parameters, an unknown stream, no truncated field, and a number as output.
  const std::vector<std::pair<std::string, Json>> refused = {
      {"notifications/message", sent.to_json()},
      {shell_output_method, Json::array()},
      {shell_output_method, note(1, {chunk("pipe", "x")})},
      {shell_output_method, {{"sequence", 1}, {"chunks", Json::array()}}},
      {shell_output_method, note(1, {Json{{"stream", "stdout"}, {"output", 3}}})},
  };
  for (const auto& [method, params] : refused) {
    EXPECT_FALSE(ShellOutputNotificationParams::from_notification(mcp::Notification{method, params}))
        << method << " " << params.dump();
  }
}

TEST(ShellOutputReading, AStreamIsItsNameOrAOneKeyMapOverNull) {
  const struct {
    const char* json;
    const char* read;  // the stream's name, or the error
  } cases[] = {
      {R"("stdout")", "stdout"},
      {R"({"stderr":null})", "stderr"},
      {R"(null)", "invalid type: unit value, expected string or map"},
      {R"("Stdout")", "unknown variant `Stdout`, expected `stdout` or `stderr`"},
      {R"({"stderr":0})", "invalid type: integer `0`, expected unit"},
      {R"({"stdout":null,"stderr":null})", "invalid value: map, expected map with a single key"},
      {R"(["stdout"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    auto stream = read_output_stream(Json::parse(c.json));
    // A parsed stream is turned back into its name and a failure into its message, so one expected
    // text serves both outcomes.
    EXPECT_EQ(stream ? std::string(output_stream_name(*stream)) : stream.error().message(), c.read) << c.json;
  }
  // The map form of a stream is also accepted inside a complete notification, not just by the
  // reader alone.
  auto read = ShellOutputNotificationParams::from_notification(
      mcp::Notification{shell_output_method, note(2, {Json{{"stream", {{"stderr", nullptr}}}, {"output", "e\n"}}})});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->chunks.at(0).stream, OutputStream::stderr_stream);
}

}  // namespace
}  // namespace tovan::developer
