// The parser on a small command tree of its own, so each rule shows apart from the table
// of tovan's commands.
#include "tovan/cli_definition/parser.hpp"

#include <gtest/gtest.h>

#include "tovan/cli_definition/value_parsers.hpp"

namespace tovan::cli_definition::grammar {
namespace {

// Each argument of `go` carries one rule or a small mix of rules, so a failing test points at a
// single feature. `group` exists for the case of a command that cannot run without a sub-command.
// Changing an argument here also changes usage and help texts that the tests compare literally.
CommandDef fixture() {
  CommandDef root("tool");
  root.version = "2.0.0";
  root.describe("A tool");
  CommandDef go("go");
  // The group refers to its members by id, before the arguments themselves are added below. With
  // `multiple` false, giving both members is an error.
  go.group("Pick", {"left", "right"}, /*multiple=*/false);
  go.arg(Arg::flag("fast", "fast").short_letter('f').help_text("Go fast"));
  go.arg(Arg::flag("loud", "loud").short_letter('l'));
  go.arg(Arg::option("count", "count").short_letter('c').convert(cli_definition::convert::unsigned_number()));
  // Values gather over repeated options, and each one is also cut at commas. `file` below gathers
  // too, but takes several separate words per occurrence instead.
  go.arg(Arg::option("tag", "tag").append().split_at(','));
  go.arg(Arg::option("file", "file").append().several());
  // `yes` is a second spelling of `on`; `off` has none and is what an absent option reads as.
  go.arg(Arg::option("mode", "mode").values({{"on", {"yes"}}, {"off", {}}}).default_to("off"));
  go.arg(Arg::option("left", "left").hidden_alias("l-alias"));
  go.arg(Arg::option("right", "right"));
  go.arg(Arg::flag("again", "again").requires_arg("fast"));
  // The conflict is declared on `a` alone, and `b` says nothing about it.
  go.arg(Arg::option("a", "a").conflicts_with({"b"}));
  go.arg(Arg::option("b", "b"));
  go.arg(Arg::positional_arg("target", "TARGET").help_text("Where to"));
  go.arg(Arg::positional_arg("rest", "REST").several());
  go.describe("Go somewhere");
  root.subcommand(std::move(go));
  CommandDef group("group");
  group.subcommand(CommandDef("inner").describe("Inner"));
  group.require_subcommand();
  group.describe("Needs more");
  root.subcommand(std::move(group));
  return root;
}

// The tree is built on the first call and then shared by the tests, which works because parsing
// takes it as const. The program name goes in front as word 0, so callers pass just what a user
// would type after it.
std::expected<Matches, Stop> run(std::vector<std::string> words) {
  static const CommandDef root = fixture();
  words.insert(words.begin(), "tool");
  return parse(root, words);
}

// Parses words for `go` and hands back the matches of that sub-command, not those of the root. On
// a parse error the test is marked failed and an empty `Matches` returned, so the caller still
// runs on.
Matches go(std::vector<std::string> words) {
  words.insert(words.begin(), "go");
  auto m = run(words);
  if (!m) {
    ADD_FAILURE() << m.error().text;
    return {};
  }
  auto sub = m->take_subcommand();
  EXPECT_TRUE(sub);
  return sub ? std::move(sub->second) : Matches{};
}

// The counterpart of `go` for input that must be refused. It checks what the refusals share, exit
// status 2 and output away from standard output, so callers compare the text alone. Words start at
// the root here, so `go` has to be spelled out.
std::string error_of(std::vector<std::string> words) {
  auto m = run(words);
  if (m) {
    ADD_FAILURE() << "parsed";
    return {};
  }
  EXPECT_EQ(m.error().kind, Stop::Kind::Error);
  EXPECT_EQ(m.error().exit_status, 2);
  EXPECT_FALSE(m.error().to_stdout);
  return m.error().text;
}

TEST(Parser, OptionsTakeValuesInEveryForm) {
  // The value may be the next word, follow an equals sign, or be attached to the short letter. In
  // `-c=5` the equals sign is dropped, giving 5 like the rest.
  for (auto words : std::vector<std::vector<std::string>>{{"--count", "5"}, {"--count=5"}, {"-c", "5"}, {"-c5"}, {"-c=5"}}) {
    auto m = go(words);
    EXPECT_EQ(m.take_one<std::uint64_t>("count"), 5u) << words[0];
  }
  // Short flags can share one dash, so this word sets two of them.
  auto m = go({"-fl"});
  EXPECT_EQ(m.take_one<bool>("fast"), true);
  EXPECT_EQ(m.take_one<bool>("loud"), true);
}

TEST(Parser, AbsentFlagsReadFalseAndDefaultsFillAbsentValues) {
  auto m = go({});
  EXPECT_EQ(m.take_one<bool>("fast"), false);
  // A flag that was not typed still yields a value, false, so `given` is the way to tell absence
  // apart.
  EXPECT_FALSE(m.given("fast"));
  EXPECT_EQ(m.take_one<std::string>("mode"), "off");
  EXPECT_EQ(m.take_one<std::uint64_t>("count"), std::nullopt);
  // An absent list reads as no value at all, not as an empty list.
  EXPECT_EQ(m.take_all<std::string>("tag"), std::nullopt);
  EXPECT_FALSE(m.group_present("Pick"));
}

TEST(Parser, ListsKeepOrderAcrossOccurrencesAndDelimiters) {
  auto m = go({"--tag", "a,b", "--tag", "c", "--file", "x", "y", "--file", "z", "t1", "r1", "r2"});
  EXPECT_EQ(m.take_all<std::string>("tag"), (std::vector<std::string>{"a", "b", "c"}));
  // An option that takes several words keeps going until the next option. The second `--file`
  // therefore swallows t1, r1 and r2, which would otherwise fill the positionals.
  EXPECT_EQ(m.take_all<std::string>("file"), (std::vector<std::string>{"x", "y", "z", "t1", "r1", "r2"}));
  // After `--` everything is positional: `-x` is not looked up as an option, nor `go` as a
  // command. The first word goes to `target` and the others to `rest`.
  auto n = go({"t1", "r1", "r2", "--", "-x", "go"});
  EXPECT_EQ(n.take_one<std::string>("target"), "t1");
  EXPECT_EQ(n.take_all<std::string>("rest"), (std::vector<std::string>{"r1", "r2", "-x", "go"}));
}

TEST(Parser, ValueSetsAcceptAliasesAndStoreTheName) {
  EXPECT_EQ(go({"--mode", "yes"}).take_one<std::string>("mode"), "on");
  // Matching is case-sensitive, so `On` is refused although `on` exists. The message lists the
  // names and leaves the alias `yes` out.
  const auto text = error_of({"go", "--mode", "On"});
  EXPECT_NE(text.find("invalid value 'On' for '--mode <MODE>'\n  [possible values: on, off]"), std::string::npos) << text;
}

TEST(Parser, GroupsMarkPresenceAndMayExcludeEachOther) {
  // The hidden alias fills `left` itself, so the value is read under that id and the group counts
  // as present.
  auto m = go({"--l-alias", "x"});
  EXPECT_TRUE(m.group_present("Pick"));
  EXPECT_EQ(m.take_one<std::string>("left"), "x");
  EXPECT_NE(error_of({"go", "--left", "x", "--right", "y"}).find("the argument '--left <LEFT>' cannot be used with '--right <RIGHT>'"),
            std::string::npos);
}

TEST(Parser, RejectionsNameTheArgumentAndShowTheUsage) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // A word starting with a dash is not taken as the value of `--count`, so `-1` gives the
  // missing-value message and never reaches the number conversion. The `x` case does reach it and
  // carries the converter's own text.
  const Case cases[] = {
      {{"go", "--nope"}, "unexpected argument '--nope' found"},
      {{"go", "-z"}, "unexpected argument '-z' found"},
      {{"go", "--fast", "--fast"}, "the argument '--fast' cannot be used multiple times"},
      {{"go", "--count", "1", "--count", "2"}, "the argument '--count <COUNT>' cannot be used multiple times"},
      {{"go", "--fast=yes"}, "unexpected value 'yes' for '--fast' found; no more were expected"},
      {{"go", "--count"}, "a value is required for '--count <COUNT>' but none was supplied"},
      {{"go", "--count", "-1"}, "a value is required for '--count <COUNT>' but none was supplied"},
      {{"go", "--count", "x"}, "invalid value 'x' for '--count <COUNT>': invalid digit found in string"},
      {{"go", "--again"}, "the following required arguments were not provided:\n  --fast"},
      {{"go", "--a", "1", "--b", "2"}, "the argument '--a <A>' cannot be used with '--b <B>'"},
      {{"go", "--left", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"nothing"}, "unrecognized subcommand 'nothing'"},
      {{"group", "inner", "extra"}, "unexpected argument 'extra' found"},
  };
  for (const auto& c : cases) {
    const auto text = error_of(c.words);
    // `rfind` with position 0 succeeds just at the start of the text, making this a prefix test.
    // After the message come the usage and a closing hint, whichever rule was broken.
    EXPECT_EQ(text.rfind("error: " + c.message + "\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nUsage: tool "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\nFor more information, try '--help'.\n")) << text;
  }
}

TEST(Parser, HelpAndVersionEndParsingOnStandardOutput) {
  auto version = run({"--version"});
  // Help and version arrive through the error side of the result, like refusals, but with exit
  // status 0.
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().text, " 2.0.0\n");
  EXPECT_EQ(version.error().exit_status, 0);
  EXPECT_EQ(run({"-V"}).error().text, " 2.0.0\n");
  // Sub-commands have no version flag.
  EXPECT_EQ(run({"go", "--version"}).error().kind, Stop::Kind::Error);

  auto help = run({"go", "-h"});
  ASSERT_FALSE(help);
  EXPECT_TRUE(help.error().to_stdout);
  EXPECT_EQ(help.error().exit_status, 0);
  EXPECT_EQ(help.error().text.rfind("Go somewhere\n\nUsage: tool go [OPTIONS] [TARGET] [REST]...\n", 0), 0u)
      << help.error().text;
  // The `help` sub-command is supplied by the parser, since the fixture defines none, and must
  // print the same text as the flag.
  EXPECT_EQ(run({"help", "go"}).error().text, run({"go", "--help"}).error().text);
  EXPECT_EQ(help.error().text.find("l-alias"), std::string::npos);
}

// The text is the ordinary help, yet it counts as a failure: status 2 and not on standard output.
TEST(Parser, ACommandThatNeedsASubCommandShowsItsHelpWhenGivenNothing) {
  auto m = run({"group"});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().exit_status, 2);
  EXPECT_FALSE(m.error().to_stdout);
  EXPECT_NE(m.error().text.find("Commands:\n  inner  Inner\n  help "), std::string::npos) << m.error().text;
}

TEST(Matches, AGetterAskingForAnotherTypeIsAProgramDefect) {
  auto m = go({"--fast"});
  try {
    (void)m.take_one<std::string>("fast");
    // Reached when the getter does not throw. The type asked for stands between the two pieces
    // checked below and is not compared itself.
    FAIL() << "no report";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Mismatch between definition and access of `fast`. Could not downcast to ", 0), 0u);
    EXPECT_NE(std::string(e.what()).find(", need to downcast to bool\n"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tovan::cli_definition::grammar
