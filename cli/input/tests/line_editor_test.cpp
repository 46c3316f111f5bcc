#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <thread>

#include <tovan/os/temp_file.hpp>

#include "tovan/input/line_editor.hpp"

namespace tovan::input {
namespace {

// Types terminal bytes one at a time, as keys arrive from a person, through the decoder
// into the editor; the outcome of the key that ended the read, if one did.
std::optional<ReadOutcome> type(LineEditor& editor, std::string_view bytes) {
  key_decoder::KeyDecoder decoder;
  std::vector<key_decoder::KeyEvent> events;
  for (char c : bytes) {
    for (auto& e : decoder.feed(std::string_view(&c, 1))) events.push_back(std::move(e));
  }
  for (auto& e : decoder.flush()) events.push_back(std::move(e));
  for (const auto& event : events) {
    if (auto outcome = editor.on_event(event)) return outcome;
  }
  return std::nullopt;
}

ReadOutcome line(std::string text) { return {.kind = ReadOutcome::Kind::Line, .line = std::move(text)}; }

TEST(LineEditor, EmacsEditingKeys) {
  struct Case {
    std::string_view keys;
    std::string buffer;
    std::size_t cursor;
  };
  const Case cases[] = {
      {"héllo", "héllo", 6},
      {"abc\x1b[D\x1b[D\x7f", "bc", 0},           // left twice, backspace
      {"abc\x01X\x05Y", "XabcY", 5},              // Ctrl+A, Ctrl+E
      {"one two three\x17", "one two ", 8},       // Ctrl+W
      {"abcdef\x1b[D\x1b[D\x0b", "abcd", 4},      // Ctrl+K
      {"abcdef\x1b[D\x1b[D\x15", "ef", 0},        // Ctrl+U
      {"aé\x1b[D\x1b[3~", "a", 1},                // Delete removes the whole character
      {"ab\x1b[H\x04", "b", 0},                   // Home, Ctrl+D deletes at the cursor
  };
  for (const auto& c : cases) {
    LineEditor editor;
    editor.begin("> ");
    EXPECT_FALSE(type(editor, c.keys)) << c.keys;
    EXPECT_EQ(editor.buffer(), c.buffer) << c.keys;
    EXPECT_EQ(editor.cursor(), c.cursor) << c.keys;
  }
}

TEST(LineEditor, EndingKeys) {
  struct Case {
    std::string_view keys;
    ReadOutcome outcome;
  };
  const Case cases[] = {
      {"hi\r", line("hi")},
      {"\x04", {.kind = ReadOutcome::Kind::EndOfInput, .line = {}}},
      {"text\x03", {.kind = ReadOutcome::Kind::Interrupted, .line = {}}},
  };
  for (const auto& c : cases) {
    LineEditor editor;
    editor.begin("> ");
    EXPECT_EQ(type(editor, c.keys), c.outcome) << c.keys;
  }
}

TEST(LineEditor, DrawsPromptLineHintAndCursor) {
  LineEditor editor;
  editor.set_hinter([](std::string_view l, std::size_t) -> std::optional<std::string> {
    if (l.empty()) return "type here";
    return std::nullopt;
  });
  editor.begin("> ");
  EXPECT_EQ(editor.take_output(), "\r\x1b[J> \x1b[2mtype here\x1b[0m\r\x1b[2C");
  (void)type(editor, "ab\x1b[D");
  // The last draw: the line, then the cursor back on column 3.
  auto drawn = editor.take_output();
  EXPECT_TRUE(drawn.ends_with("\r\x1b[J> ab\r\x1b[3C")) << drawn;

  // A line break inside the buffer: the next draw starts one row higher.
  editor.bindings().bind(key_decoder::Key::control('j'), [](const key_decoder::Key&, const key_decoder::KeyContext&) -> std::optional<key_decoder::EditCommand> {
    return key_decoder::EditCommand{.kind = key_decoder::EditCommand::Kind::Insert, .text = "\n"};
  });
  (void)type(editor, "\x05\x0a" "c");
  drawn = editor.take_output();
  EXPECT_TRUE(drawn.ends_with("\x1b[1A\r\x1b[J> ab\r\nc\r\x1b[1C")) << drawn;
  EXPECT_EQ(editor.buffer(), "ab\nc");

  // Submitting leaves the line without its hint and moves below it.
  EXPECT_EQ(type(editor, "\r"), line("ab\nc"));
  EXPECT_TRUE(editor.take_output().ends_with("\x1b[1A\r\x1b[J> ab\r\nc\r\n"));
}

TEST(LineEditor, LongLinesWrapAtTheTerminalWidth) {
  LineEditor editor;
  editor.set_width([] { return std::optional<unsigned>(10); });
  editor.begin("> ");
  // "> " and 12 characters: the cursor is on the second row, column 4.
  (void)type(editor, "abcdefghijkl");
  auto drawn = editor.take_output();
  EXPECT_TRUE(drawn.ends_with("\r\x1b[J> abcdefghijkl\r\x1b[4C")) << drawn;
  // The next draw goes back up to the first row; the cursor moved back to the first row.
  (void)type(editor, "\x01");
  drawn = editor.take_output();
  EXPECT_TRUE(drawn.ends_with("\x1b[1A\r\x1b[J> abcdefghijkl\x1b[1A\r\x1b[2C")) << drawn;
  // Exactly at the width the terminal has not wrapped yet: the editor makes the new row.
  editor.begin("> ");
  (void)editor.take_output();
  (void)type(editor, "abcdefgh");
  drawn = editor.take_output();
  EXPECT_TRUE(drawn.ends_with("> abcdefgh\r\n\r")) << drawn;
  (void)type(editor, "i");
  drawn = editor.take_output();
  EXPECT_TRUE(drawn.starts_with("\x1b[1A\r\x1b[J> abcdefghi\r\x1b[1C")) << drawn;
}

TEST(LineEditor, HistoryWalkKeepsTheTypedLine) {
  LineEditor editor;
  editor.add_history_entry("first");
  editor.add_history_entry("second");
  editor.begin("> ");
  (void)type(editor, "draft");
  (void)type(editor, "\x1b[A");
  EXPECT_EQ(editor.buffer(), "second");
  (void)type(editor, "\x1b[A\x1b[A");
  EXPECT_EQ(editor.buffer(), "first");
  (void)type(editor, "\x1b[B\x1b[B");
  EXPECT_EQ(editor.buffer(), "draft");
  EXPECT_EQ(editor.cursor(), 5u);
}

TEST(LineEditor, HistoryKeepsTheNewestEntries) {
  LineEditor editor;
  for (const char* entry : {"a", "b", "c"}) editor.add_history_entry(entry);
  editor.set_max_history(2);
  EXPECT_EQ(editor.history().entries(), (std::vector<std::string>{"b", "c"}));
  editor.add_history_entry("d");
  EXPECT_EQ(editor.history().entries(), (std::vector<std::string>{"c", "d"}));
  editor.begin("> ");
  (void)type(editor, "\x1b[A\x1b[A\x1b[A");
  EXPECT_EQ(editor.buffer(), "c");

  // A loaded file is cut to the newest entries too.
  auto temp = os::TempFolder::create().value();
  const auto& folder = temp.path();
  output::CommandHistory full;
  for (const char* entry : {"1", "2", "3", "4"}) full.add(entry);
  ASSERT_TRUE(full.save_history(folder / "history.txt"));
  ASSERT_TRUE(editor.history().load_history(folder / "history.txt"));
  EXPECT_EQ(editor.history().entries(), (std::vector<std::string>{"3", "4"}));
}

TEST(LineEditor, BindingsComeBeforeTheKeysOwnAction) {
  LineEditor editor;
  editor.bindings().bind(key_decoder::Key::of(key_decoder::KeyCode::Enter), [](const key_decoder::Key&, const key_decoder::KeyContext& c) -> std::optional<key_decoder::EditCommand> {
    if (c.line == "wait") return key_decoder::EditCommand{.kind = key_decoder::EditCommand::Kind::Insert, .text = "!"};
    return std::nullopt;  // acts as usual
  });
  editor.bindings().bind_unbound([](const key_decoder::Key& key, const key_decoder::KeyContext&) -> std::optional<key_decoder::EditCommand> {
    if (key.code == key_decoder::KeyCode::Char && key.ch == U'q') return key_decoder::EditCommand{.kind = key_decoder::EditCommand::Kind::Noop, .text = {}};
    return std::nullopt;
  });
  editor.begin("> ");
  EXPECT_FALSE(type(editor, "wqait\r"));
  EXPECT_EQ(editor.buffer(), "wait!");
  EXPECT_EQ(type(editor, "\r"), line("wait!"));
}

TEST(LineEditor, PastesGoThroughTheHandler) {
  LineEditor editor;
  std::string seen;
  editor.set_paste_handler([&](std::string_view text) {
    seen = text;
    return key_decoder::EditCommand{.kind = key_decoder::EditCommand::Kind::Insert, .text = "[P]"};
  });
  editor.begin("> ");
  EXPECT_FALSE(type(editor, "x\x1b[200~a\r\nb\x1b[201~"));
  EXPECT_EQ(seen, "a\r\nb");
  EXPECT_EQ(editor.buffer(), "x[P]");
}

TEST(LineEditor, TabCompletesCommonPrefixThenCycles) {
  LineEditor editor;
  editor.set_completer([](std::string_view l, std::size_t) {
    Completion c{.start = 0, .candidates = {}};
    if (l.starts_with("/mo")) c.candidates = {{"/mode", "/mode "}, {"/model", "/model "}};
    if (l == "/he") c.candidates = {{"/help", "/help "}};
    return c;
  });
  editor.begin("> ");
  (void)type(editor, "/he\t");
  EXPECT_EQ(editor.buffer(), "/help ");

  editor.begin("> ");
  (void)type(editor, "/m\t");
  EXPECT_EQ(editor.buffer(), "/m");  // no candidates for "/m"
  (void)type(editor, "o\t");
  EXPECT_EQ(editor.buffer(), "/mode");  // what both candidates share
  (void)editor.take_output();
  (void)type(editor, "\t");
  EXPECT_EQ(editor.buffer(), "/mode");  // nothing more in common: the list is shown
  EXPECT_NE(editor.take_output().find("/mode  /model"), std::string::npos);
  (void)type(editor, "\t");
  EXPECT_EQ(editor.buffer(), "/mode ");
  (void)type(editor, "\t");
  EXPECT_EQ(editor.buffer(), "/model ");
  (void)type(editor, "\t");
  EXPECT_EQ(editor.buffer(), "/mode ");
  (void)type(editor, "x");
  EXPECT_EQ(editor.buffer(), "/mode x");
}

TEST(LineEditor, ManyCandidatesAreListedOnlyWhenWanted) {
  LineEditor editor;
  editor.set_completion_prompt_limit(2);
  editor.set_completer([](std::string_view, std::size_t) {
    return Completion{.start = 0, .candidates = {{"ab", "ab"}, {"ac", "ac"}, {"ad", "ad"}}};
  });
  editor.begin("> ");
  (void)type(editor, "a\t");
  EXPECT_NE(editor.take_output().find("Display all 3 possibilities? (y or n)"), std::string::npos);
  (void)type(editor, "n");
  EXPECT_EQ(editor.buffer(), "a");  // the answer is no text
  EXPECT_EQ(editor.take_output().find("ab  ac  ad"), std::string::npos);

  (void)type(editor, "\t");
  (void)type(editor, "y");
  EXPECT_NE(editor.take_output().find("ab  ac  ad"), std::string::npos);
  (void)type(editor, "\t");
  EXPECT_EQ(editor.buffer(), "ab");
}

TEST(LineEditor, ViKeys) {
  LineEditor editor;
  editor.set_mode(EditMode::Vi);
  editor.begin("> ");
  (void)type(editor, "hello");
  (void)type(editor, "\x1b");
  EXPECT_EQ(editor.cursor(), 4u);
  (void)type(editor, "0xx$");
  EXPECT_EQ(editor.buffer(), "llo");
  EXPECT_EQ(editor.cursor(), 2u);
  (void)type(editor, "A!");
  EXPECT_EQ(editor.buffer(), "llo!");
  (void)type(editor, "\x1b");
  (void)type(editor, "Iw");
  EXPECT_EQ(editor.buffer(), "wllo!");
  EXPECT_EQ(type(editor, "\r"), line("wllo!"));
}

// A real terminal: the editor reads keys from a pseudo-terminal in raw mode.
TEST(LineEditor, ReadsFromATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The keys are typed once the prompt is up, when the terminal is in raw mode.
  std::string drawn;
  std::thread typist([&] {
    auto read_until = [&](std::string_view marker) {
      char buffer[256];
      while (drawn.find(marker) == std::string::npos) {
        const auto n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        drawn.append(buffer, static_cast<std::size_t>(n));
      }
    };
    read_until("> ");
    const std::string keys = "ab\x1b[Dc\r";
    (void)::write(master, keys.data(), keys.size());
    read_until("\x1b[?2004l");
  });
  LineEditor editor;
  auto read = editor.read_line("> ", slave, slave);
  typist.join();
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, line("acb"));

  // What was drawn reached the terminal, with bracketed paste switched on and off.
  EXPECT_TRUE(drawn.starts_with("\x1b[?2004h")) << drawn;
  EXPECT_TRUE(drawn.ends_with("> acb\r\n\x1b[?2004l")) << drawn;
  ::close(master);
  ::close(slave);
}

TEST(LineEditor, PlainLinesWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "first line\r\nsecond";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  LineEditor editor;
  EXPECT_EQ(editor.read_line("> ", fds[0], -1).value(), line("first line"));
  EXPECT_EQ(editor.read_line("> ", fds[0], -1).value(), line("second"));
  EXPECT_EQ(editor.read_line("> ", fds[0], -1).value().kind, ReadOutcome::Kind::EndOfInput);
  ::close(fds[0]);
}

}  // namespace
}  // namespace tovan::input
