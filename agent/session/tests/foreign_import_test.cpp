// Recognising the kind of an import text, the converters' failures, the title rule and
// what of a foreign file only the converted text shows (the session's own times).

#include <gtest/gtest.h>

#include <string>

#include "tovan/json/json.hpp"
#include "tovan/session/import_formats.hpp"

namespace tovan::session::import_formats {
namespace {

TEST(ImportFormatDetection, DecidesByTheTestsInOrder) {
  struct Case {
    std::string text;
    ImportFormat want;
  };
  const std::string junk = "not json\n";
  const Case cases[] = {
      {"", ImportFormat::SessionJson},
      {" \n\t\r\n", ImportFormat::SessionJson},
      {R"({"type":"session_meta","payload":{}})", ImportFormat::Codex},
      // The first line decides before the whole text is looked at.
      {R"({"type":"session_meta","working_dir":"/w"})", ImportFormat::Codex},
      {R"({"type":"session","version":null})", ImportFormat::Pi},
      {"\n\r\n  " R"({"type":"session","version":3})" "\r\n", ImportFormat::Pi},
      {R"({"type":"session","id":"a","cwd":"/w"})", ImportFormat::Pi},
      {R"({"type":"session","id":"a"})", ImportFormat::SessionJson},
      {R"({"type":"session","cwd":"/w"})", ImportFormat::SessionJson},
      {R"({"type":"session","id":"a","sessionId":"s"})", ImportFormat::ClaudeCode},
      {R"({"type":"Session","version":1})", ImportFormat::SessionJson},
      {R"({"sessionId":"s","uuid":null})", ImportFormat::ClaudeCode},
      {R"({"uuid":"u","parentUuid":null})", ImportFormat::SessionJson},
      // Only a sessionId: the whole text goes first, then the five-line scan.
      {R"({"sessionId":"s"})", ImportFormat::ClaudeCode},
      {R"({"sessionId":"s","working_dir":"/w"})", ImportFormat::SessionJson},
      {R"({"sessionId":"s","workingDir":"/w"})", ImportFormat::SessionJson},
      {"{\n  \"id\": \"x\",\n  \"working_dir\": \"/w\"\n}\n", ImportFormat::SessionJson},
      {R"({"type":"response_item","payload":{}})", ImportFormat::SessionJson},
      {junk + R"({"sessionId":"s"})", ImportFormat::ClaudeCode},
      {junk + junk + junk + junk + R"({"sessionId":"s"})", ImportFormat::ClaudeCode},
      {junk + junk + junk + junk + junk + R"({"sessionId":"s"})", ImportFormat::SessionJson},
      {"[1,2]", ImportFormat::SessionJson},
      {R"("text")", ImportFormat::SessionJson},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_format(c.text), c.want) << c.text;
  }
  EXPECT_EQ(display_name(ImportFormat::SessionJson), "tovan");
  EXPECT_EQ(display_name(ImportFormat::ClaudeCode), "Claude Code");
  EXPECT_EQ(display_name(ImportFormat::Codex), "Codex");
  EXPECT_EQ(display_name(ImportFormat::Pi), "Pi");
}

TEST(ForeignImport, ConvertersFailOnlyWhenNothingIsUsable) {
  using Converter = std::expected<std::string, std::string> (*)(std::string_view);
  struct Case {
    Converter convert;
    std::string text;
    std::string error;  // a prefix
  };
  const Case cases[] = {
      {convert_pi, "", "Pi import: empty file"},
      {convert_pi, " \n\r\n", "Pi import: empty file"},
      {convert_pi, "[1]\n{\"type\":\"session\"}", "Pi import: missing session header"},
      {convert_pi, R"({"type":"other","id":"x"})", "Pi import: missing session header"},
      {convert_pi, R"({"id":"x"})", "Pi import: missing session header"},
      {convert_pi, "\n{\n{\"type\":\"session\"}", "Pi import: header is not valid JSON: EOF while parsing"},
      {convert_claude_code, "", "Claude Code import: no parseable JSON lines"},
      {convert_claude_code, "junk\n\n{oops\n", "Claude Code import: no parseable JSON lines"},
      {convert_codex, "{\"type\":\n", "Codex import: no parseable JSON lines"},
  };
  for (const auto& c : cases) {
    auto r = c.convert(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  // Anything that parses is enough: a lone array gives an empty session.
  auto empty = convert_claude_code("junk\n[1]\n");
  ASSERT_TRUE(empty) << empty.error();
  auto value = json::parse(*empty);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["name"], "Imported Claude Code session imported");
  EXPECT_EQ((*value)["conversation"], Json::array());
}

TEST(ForeignImport, TitleIsTheFirstLineCutToEightyCharacters) {
  const std::string a80(80, 'a');
  std::string accented;
  for (int i = 0; i < 81; ++i) accented += "\xC3\xA9";  // é
  std::string accented77;
  for (int i = 0; i < 77; ++i) accented77 += "\xC3\xA9";
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {a80, a80},
      {a80 + "b", std::string(77, 'a') + "..."},
      {accented, accented77 + "..."},
      {"\n \r\n   Fix the parser  \r\nlater lines", "Fix the parser"},
      {" \t\n  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(session_title(c.text), c.want) << c.text;
}

// The store gives an import its own times; the converted text carries the file's.
TEST(ForeignImport, SessionTimesAreTheFirstAndLastReadStamps) {
  struct Case {
    std::string text, created, updated;
  };
  const Case cases[] = {
      {"{\"type\":\"session\",\"version\":1}\n"
       "{\"type\":\"x\",\"timestamp\":\"2026-01-01T10:00:00Z\"}\n"
       "{\"type\":\"x\",\"timestamp\":\"2026-01-01T09:00:00.250+01:00\"}\n",
       "2026-01-01T10:00:00+00:00", "2026-01-01T08:00:00.250+00:00"},
      {"{\"sessionId\":\"s\",\"type\":\"x\",\"timestamp\":\"2026-02-03t04:05:06Z\"}\n",
       "2026-02-03T04:05:06+00:00", "2026-02-03T04:05:06+00:00"},
      {"{\"type\":\"session_meta\",\"timestamp\":\"2026-03-01T00:00:00.123456Z\"}\n"
       "{\"type\":\"event_msg\",\"timestamp\":\"bad\"}\n"
       "{\"type\":\"event_msg\",\"timestamp\":\"2026-03-02T00:00:00Z\"}\n",
       "2026-03-01T00:00:00.123456+00:00", "2026-03-02T00:00:00+00:00"},
      // A space may stand for the "T"; a time without an offset is no RFC 3339 time.
      {"{\"type\":\"session\",\"version\":1}\n"
       "{\"type\":\"x\",\"timestamp\":\"2026-01-01T10:00:00\"}\n"
       "{\"type\":\"x\",\"timestamp\":\"2026-01-01 11:00:00-01:00\"}\n"
       "{\"type\":\"x\",\"timestamp\":\"2026-01-01 13:00:00 UTC\"}\n",
       "2026-01-01T12:00:00+00:00", "2026-01-01T12:00:00+00:00"},
  };
  for (const auto& c : cases) {
    auto text = to_session_json(c.text);
    ASSERT_TRUE(text) << text.error();
    auto value = json::parse(*text);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["created_at"], c.created) << c.text;
    EXPECT_EQ((*value)["updated_at"], c.updated) << c.text;
  }
}

// Our own export passes through as written, so a reader's error points into the file;
// its older flat counters are read by the session reader.
TEST(ForeignImport, OwnExportPassesThroughUnchanged) {
  const std::string own = R"({"id":"x","working_dir":"/w","input_tokens":3})";
  EXPECT_EQ(*to_session_json(own), own);
  EXPECT_EQ(*to_session_json("[1]"), "[1]");
}

}  // namespace
}  // namespace tovan::session::import_formats
