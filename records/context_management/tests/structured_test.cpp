/*
 * Checks how a structured summary is found in a model's reply and rendered back into it. Raw text
 * goes through summary_candidates into parse_structured_summary, with separate cases for the
 * object extractor, the lenient JSON parser and the code fence. The last tests run
 * apply_structured_summary on whole messages: a usable object and template replace the content,
 * and otherwise the reply stays equal to what it was.
 */
#include "tovan/context_management/structured.hpp"

#include <gtest/gtest.h>

namespace tovan::context_management::structured {
namespace {

using conversation::Message;

std::optional<StructuredSummary> parse(std::string_view raw) { return parse_structured_summary(summary_candidates(raw)); }

// Both the analysis and the text after it hold a fenced object with user_intent, so the value
// shows which one was taken.
TEST(StructuredSummary, FindsTheFencedObjectAfterTheAnalysis) {
  const std::string raw =
      "<analysis>\nchecklist ```json\n{\"user_intent\": [\"inside analysis\"]}\n```\n</analysis>\n"
      "```json\n{\"user_intent\": [\"fix login\"], \"current_work\": \"auth.rs\"}\n```";
  auto s = parse(raw);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->user_intent, std::vector<std::string>{"fix login"});
  EXPECT_EQ(s->current_work, "auth.rs");
}

TEST(StructuredSummary, CandidatesToleratePlainJsonAndQuotedClosingTags) {
  EXPECT_EQ(parse(R"(  {"pending_tasks": "write tests"})")->pending_tasks, std::vector<std::string>{"write tests"});
  // The JSON quotes the closing tag: the start point before it needs one marker inside.
  auto quoted = parse("<analysis>a</analysis>\n```json\n{\"user_messages\": [\"type </analysis> please\"]}\n```");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->user_messages, std::vector<std::string>{"type </analysis> please"});
  // JSON inside the analysis is not used when the one after it does not decode.
  EXPECT_FALSE(parse("<analysis>```json\n{\"user_intent\": [\"old\"]}\n```</analysis>\n```json\n{\"extra_only\": 1}\n```"));
  // Braces inside strings must not count towards the nesting, and an escaped quote must not end
  // its string. Text around the object is cut off.
  EXPECT_EQ(extract_json_object(R"(  {"a": "}{", "b": {"c": "\"}"}} trailing)"), R"({"a": "}{", "b": {"c": "\"}"}})");
  // An object that is never closed gives nothing here; filling in missing ends is left to
  // parse_json_lenient.
  EXPECT_EQ(extract_json_object(R"({"open": 1)"), std::nullopt);
  EXPECT_EQ(extract_json_object("text {"), std::nullopt);
}

TEST(StructuredSummary, LenientFieldRules) {
  // A lone string becomes a list of one, scalars become text, null and blank entries vanish, and a
  // nested object is flattened with "; " between its parts. Keys match by exact case, so
  // User_intent ends up in extra.
  auto s = parse(R"({"user_intent": "one", "technical_concepts": [1, 2.5, true, null, {"k": "v", "n": [1, "x"]}],
                     "errors_and_fixes": null, "files": ["src/a.cc", "  ", {"path": "b", "summary": 3, "key_code": " "},
                     {"path": "", "summary": " ", "key_code": null}, {"summary": "", "key_code": "int x;"}],
                     "User_intent": ["not known"], "next_step": "   "})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->user_intent, std::vector<std::string>{"one"});
  EXPECT_EQ(s->technical_concepts, (std::vector<std::string>{"1", "2.5", "true", "k: v; n: 1; x"})) << "blank entry dropped";
  EXPECT_TRUE(s->errors_and_fixes.empty());
  // Of five entries, the blank string and the object with only blank fields are dropped.
  ASSERT_EQ(s->files.size(), 3u);
  EXPECT_EQ(s->files[0], (FileSummary{"src/a.cc", "", std::nullopt}));
  EXPECT_EQ(s->files[1], (FileSummary{"b", "3", std::nullopt})) << "blank key_code becomes none";
  EXPECT_EQ(s->files[2], (FileSummary{"", "", "int x;"}));
  EXPECT_EQ(s->next_step, std::nullopt);
  EXPECT_EQ(s->extra, (Json{{"User_intent", Json::array({"not known"})}}));
}

TEST(StructuredSummary, AnObjectWithNothingUsefulIsRejected) {
  // An unknown key does not save an object whose known fields are all blank.
  EXPECT_FALSE(parse(R"({"user_intent": ["  "], "current_work": "", "other": "x"})"));
  EXPECT_FALSE(parse("no json at all"));
}

TEST(StructuredSummary, TheLenientParserRepairsControlCharactersAndCutOffText) {
  EXPECT_EQ(parse_json_lenient("{\"a\": \"line\nbreak\"}"), (Json{{"a", "line\nbreak"}}));
  // The text stops inside a string, so the string, the inner object, the array and the outer
  // object must all be closed.
  EXPECT_EQ(parse_json_lenient(R"({"a": [1, {"b": "c)"), (Json{{"a", Json::array({1, Json{{"b", "c"}}})}}));
  EXPECT_EQ(parse_json_lenient("nonsense"), std::nullopt);
}

TEST(StructuredSummary, CodeFenceOutgrowsBacktickRuns) {
  EXPECT_EQ(code_fence("int x;\n\n"), "```\nint x;\n```");
  // The fence must be longer than the longest run inside: three backticks in the text need four
  // around it.
  EXPECT_EQ(code_fence("a ``` b"), "````\na ``` b\n````");
  EXPECT_EQ(code_fence("x\r\n"), "```\nx\r\n```") << "only line feeds are removed";
}

// custom is not a known field, so it reaches the template as an extra key. The expected text has
// no empty lines from the block tags, so it also pins how their line breaks are trimmed.
const std::string kTemplate =
    "# Summary\n\n{% if user_intent %}\n## Intent\n{% for item in user_intent %}\n- {{ item }}\n{% endfor %}\n\n"
    "{% endif %}\n{% for file in files %}\n{% if file.path %}\n### {{ file.path }}\n{% endif %}\n"
    "{% if file.key_code %}\n{{ file.key_code | code_fence }}\n{% endif %}\n{% endfor %}\n{{ custom }}\n";

// Three content items collapse into one text while the id stays. The file has no path, so its
// heading is skipped.
TEST(StructuredSummary, ApplyingReplacesTheReplyWithTheRenderedSummary) {
  Message reply = Message::assistant()
                      .with_content(conversation::thinking_content("hmm", "sig"))
                      .with_text("<analysis>x</analysis>")
                      .with_text("```json\n{\"user_intent\": [\"a\", \"b\"], \"files\": [{\"key_code\": \"f()\"}], "
                                 "\"custom\": \"extra key\"}\n```");
  reply.id = "m1";
  summarize::apply_structured_summary(reply, kTemplate);
  ASSERT_EQ(reply.content.size(), 1u);
  EXPECT_EQ(reply.as_concat_text(), "# Summary\n\n## Intent\n- a\n- b\n\n```\nf()\n```\nextra key");
  EXPECT_EQ(reply.id, "m1");
}

TEST(StructuredSummary, TemplateProblemsKeepTheRawReply) {
  const std::string body = "{\"user_intent\": [\"a\"]}";
  // The first template does not parse and the second renders to blanks only. The body holds a
  // usable object, so the template alone causes the fallback.
  for (const std::string& bad : {std::string("{% if %}"), std::string("  \n{% if false %}x{% endif %}\n")}) {
    Message reply = Message::assistant().with_text(body);
    Message before = reply;
    summarize::apply_structured_summary(reply, bad);
    EXPECT_EQ(reply, before) << bad;
  }
  Message raw = Message::assistant().with_text("just prose");
  Message before = raw;
  summarize::apply_structured_summary(raw, kTemplate);
  EXPECT_EQ(raw, before);
}

}  // namespace
}  // namespace tovan::context_management::structured
