/*
 * Covers reading a hooks file into rules and matching those rules against a text. The first tests
 * parse text directly and check which faults reject the whole file and which merely drop a rule or
 * an action with a log line. Two more go through load_hooks_file with real files for the read
 * error and the size limit. The last one exercises Matcher and HookRule together. Tests that count
 * log lines first empty the shared capture.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <tovan/hooks/hook_rules.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::hooks {
namespace {

// parse passes this path along so that it turns up in error messages; the text itself comes from
// the test.
const std::filesystem::path kPath = "/p/hooks/hooks.json";

Result<HookRules> parse(std::string_view text) { return parse_hooks_text(text, kPath, "lint", "/p"); }

TEST(HooksFile, RejectedFilesNameTheFileAndTheFault) {
  struct Case {
    std::string text;
    // The outermost message alone; `has_cause` tells whether an underlying error must be attached
    // below it.
    std::string outer;
    bool has_cause = true;
  };
  // Together with the object around them, 126 arrays make 127 levels, which is accepted, and 127
  // arrays make 128, which is refused. The key holding them is an unknown one, so ignored values
  // count towards the depth too.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  const Case cases[] = {
      {"\xef\xbb\xbf{}", "parsing /p/hooks/hooks.json"},
      {"  ", "parsing /p/hooks/hooks.json"},
      {R"({"hooks":null})", "parsing /p/hooks/hooks.json"},
      {R"({"hooks":[]})", "parsing /p/hooks/hooks.json"},
      {R"({"hooks":{},"hooks":{}})", "parsing /p/hooks/hooks.json"},
      {R"({"x":)" + too_deep + "}", "parsing /p/hooks/hooks.json"},
      {R"({"hooks":{"Stop":null}})", "reading `Stop` rules in /p/hooks/hooks.json"},
      {R"({"hooks":{"Stop":[{"hooks":null}]}})", "reading `Stop` rules in /p/hooks/hooks.json"},
      {R"({"hooks":{"Stop":[{"matcher":5}]}})", "reading `Stop` rules in /p/hooks/hooks.json"},
      {R"({"hooks":{"Stop":[{"hooks":["echo"]}]}})", "hook action in /p/hooks/hooks.json must be an object", false},
      {R"({"hooks":{"Stop":[{"hooks":[{"type":1,"command":"x"}]}]}})",
       "hook action `type` in /p/hooks/hooks.json must be a string", false},
      {R"({"hooks":{"Stop":[{"hooks":[{"command":true}]}]}})",
       "hook action `command` in /p/hooks/hooks.json must be a string", false},
      {R"({"hooks":{"Stop":[{"hooks":[{"command":"x","timeout":-1}]}]}})",
       "reading hook action in /p/hooks/hooks.json"},
      {R"({"hooks":{"Stop":[{"hooks":[{"command":"x","timeout":1.5}]}]}})",
       "reading hook action in /p/hooks/hooks.json"},
      {R"({"hooks":{"Stop":[{"hooks":[{"command":"x","timeout":"5"}]}]}})",
       "reading hook action in /p/hooks/hooks.json"},
      {R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"x","on_failure":"maybe"}]}]}})",
       "reading on_failure in /p/hooks/hooks.json"},
      {R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"x","on_failure":null}]}]}})",
       "reading on_failure in /p/hooks/hooks.json"},
      {R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"x","on_failure":{"allow":null,"block":null}}]}]}})",
       "reading on_failure in /p/hooks/hooks.json"},
      // A bad action fails the file even in a rule dropped for its matcher.
      {R"({"hooks":{"Stop":[{"matcher":"(","hooks":[7]}]}})", "hook action in /p/hooks/hooks.json must be an object",
       false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.outer) << c.text;
    // Faults in the shape of an action are complete in their own message, while the others must
    // carry a cause.
    EXPECT_EQ(r.error().causes().empty(), !c.has_cause) << c.text << " " << r.error().display_chain();
  }
  // The table checks just the outer message, so the reason for the duplicate key is checked here.
  auto repeated = parse(R"({"hooks":{},"hooks":{}})");
  EXPECT_NE(repeated.error().display_chain().find("duplicate field `hooks`"), std::string::npos)
      << repeated.error().display_chain();
  EXPECT_TRUE(parse(R"({"x":)" + deep + "}"));
}

TEST(HooksFile, ReadsUsableRulesAndSkipsTheRest) {
  // Drops lines left by earlier tests, since the counts below are exact.
  log_capture::LogCapture::get().take();
  // Two event names are unknown because of case and a trailing space, and the 7 under one of them
  // does no harm. PreToolUse occurs twice and the later list replaces the earlier, so `old` is
  // gone.
  auto r = parse(R"({"hooks":{
    "pretooluse":[{"hooks":[{"command":"never"}]}],
    "Stop ":7,
    "PreToolUse":[{"hooks":[{"command":"old"}]}],
    "PreToolUse":[
      {"matcher":"^shell$","hooks":[
         {"type":"Command","command":"skipped"},
         {"type":null,"command":"first","timeout":0,"on_failure":{"block":null}},
         {"command":"","on_failure":"allow"},
         {"type":"command"}]},
      {"matcher":"(","hooks":[{"command":"bad matcher"}]},
      {"hooks":[]},
      {"matcher":null,"hooks":[{"type":"prompt","command":"x"}]},
      {"matcher":"","hooks":[{"command":"last","timeout":null}]}],
    "PostToolUse":[["edit",[{"command":"post","on_failure":"block"}]]]}})");
  ASSERT_TRUE(r) << r.error().display_chain();
  ASSERT_EQ(r->size(), 2u);
  const auto& pre = r->at(HookEvent::PreToolUse);
  // Two of the five rules remain. The others go for an invalid pattern, an empty action list, and
  // a list whose sole action has an unsupported type.
  ASSERT_EQ(pre.size(), 2u);
  EXPECT_EQ(pre[0].plugin, "lint");
  EXPECT_EQ(pre[0].plugin_root, "/p");
  ASSERT_TRUE(pre[0].matcher);
  // From four actions the two with a usable type and a command are kept; an empty command string
  // counts as present.
  ASSERT_EQ(pre[0].actions.size(), 2u);
  EXPECT_EQ(pre[0].actions[0].command, "first");
  // An explicit 0 is kept, whereas a null timeout gives the default of 30 checked below.
  EXPECT_EQ(pre[0].actions[0].timeout.count(), 0);
  // The mode was given as an object with a null value, a form accepted beside the plain string.
  EXPECT_EQ(pre[0].actions[0].on_failure, OnFailure::Block);
  EXPECT_EQ(pre[0].actions[1].command, "");
  EXPECT_EQ(pre[0].actions[1].on_failure, OnFailure::Allow);
  // An empty pattern is stored as no matcher at all, so the rule applies to everything.
  EXPECT_FALSE(pre[1].matcher);
  EXPECT_EQ(pre[1].actions[0].command, "last");
  EXPECT_EQ(pre[1].actions[0].timeout.count(), 30);
  // Under other events the failure mode is not read.
  const auto& post = r->at(HookEvent::PostToolUse);
  // This rule was written as an array, with the matcher first and the actions second.
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0].actions[0].on_failure, OnFailure::Allow);
  EXPECT_TRUE(post[0].applies_to("edit_file"));

  auto lines = log_capture::LogCapture::get().take();
  auto count = [&](std::string_view text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("WARN tovan::hooks Invalid hook matcher regex; skipping rule"), 1);
  EXPECT_EQ(count("Ignoring unknown hook event"), 2);
  // `Command` with a capital is one and `prompt` the other: type names are case-sensitive.
  EXPECT_EQ(count("Ignoring unsupported hook action type"), 2);
  EXPECT_EQ(count("Ignoring command hook action with no command"), 1);
}

TEST(HooksFile, TopLevelArrayAndEmptyForms) {
  // A top-level array is read by position, its first element standing for `hooks`.
  auto positional = parse(R"([{"Stop":[{"hooks":[{"command":"s"}]}]}])");
  ASSERT_TRUE(positional) << positional.error().display_chain();
  EXPECT_EQ(positional->at(HookEvent::Stop).at(0).actions.at(0).command, "s");
  // An absent or empty `hooks` and an unknown key are no errors; they give an empty map.
  for (auto text : {"{}", R"({"hooks":{}})", R"({"other":1})"}) {
    auto r = parse(text);
    ASSERT_TRUE(r) << text;
    EXPECT_TRUE(r->empty()) << text;
  }
}

TEST(HooksFile, UnreadableFileIsAReadingError) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder);
  // The folder is new and nothing is written to it, so the read has to fail.
  auto missing = folder->path() / "hooks.json";
  auto r = load_hooks_file(missing, "p", folder->path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reading " + missing.string());
  EXPECT_FALSE(r.error().causes().empty());
}

TEST(HooksFile, AFileOverTheLimitIsRefusedUnread) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder);
  const auto file = folder->path() / "hooks.json";
  { std::ofstream(file) << "{}"; }
  // Loading the small file first shows that the later refusal comes from the size and not from the
  // path.
  auto small = load_hooks_file(file, "p", folder->path());
  ASSERT_TRUE(small) << small.error().message();
  // Sparse: the limit and one byte more cost the disk nothing.
  std::filesystem::resize_file(file, 8u * 1024 * 1024 + 1);
  auto r = load_hooks_file(file, "p", folder->path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reading " + file.string());
  ASSERT_FALSE(r.error().causes().empty());
  EXPECT_EQ(r.error().causes().front(), "the file is larger than the limit of 8388608 bytes");
}

TEST(HookMatcher, SearchesAnywhereUnlessAnchored) {
  struct Case {
    const char* pattern;
    std::optional<std::string> text;
    bool applies;
  };
  // An absent text is searched as an empty one: `.` needs a character and fails, `x*` matches
  // nothing at all and succeeds. The two rows with `é` need Unicode properties, as it is a word
  // character but not upper case.
  const Case cases[] = {
      {"shell", "dev__shell", true},      {"^shell$", "dev__shell", false}, {"^shell$", "shell", true},
      {"Edit|Write", "file_Write", true}, {".", std::nullopt, false},       {"x*", std::nullopt, true},
      {"\\p{Lu}", "é", false},            {"\\w", "é", true},
  };
  for (const auto& c : cases) {
    auto m = Matcher::compile(c.pattern);
    ASSERT_TRUE(m) << c.pattern;
    HookRule rule{"p", "/p", {CommandAction{}}, std::move(*m)};
    EXPECT_EQ(rule.applies_to(c.text), c.applies) << c.pattern;
  }
  HookRule any{"p", "/p", {CommandAction{}}, std::nullopt};
  EXPECT_TRUE(any.applies_to(std::nullopt));
  EXPECT_FALSE(Matcher::compile("(a"));
  // The pattern is balanced, so it is the nesting depth of 300 against a limit of 250 that makes
  // it fail.
  EXPECT_FALSE(Matcher::compile(std::string(300, '(') + std::string(300, ')')));
}

}  // namespace
}  // namespace tovan::hooks
