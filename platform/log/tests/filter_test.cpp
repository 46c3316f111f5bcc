/*
 * Checks how directives are read and which one decides for a target. The cases are tables, run in
 * loops that name the failing entry. They go from single directives to lists, then to the choice
 * between several matches, the fallback to defaults and the level bound. Most tests judge a filter
 * by what enabled() answers, so they hold the rules in place without fixing how directives are
 * stored.
 */
#include "tovan/log/filter.hpp"

#include <gtest/gtest.h>

namespace tovan::log {
namespace {

using L = Level;

TEST(LogFilter, ParsesDirectives) {
  struct Case {
    std::string text;
    std::optional<Directive> directive;  // absent: does not parse
  };
  // An absent directive means a parse error, while a Directive with an empty level means "off".
  // "a=b=info" fails because the split is at the first '=', which leaves "b=info" as the level;
  // "to van" fails on its blank.
  const Case cases[] = {
      {"info", Directive{std::nullopt, L::info}},
      {" WARN ", Directive{std::nullopt, L::warn}},
      {"off", Directive{std::nullopt, std::nullopt}},
      {"tovan=debug", Directive{"tovan", L::debug}},
      {"tovan::agents::reply = Trace", Directive{"tovan::agents::reply", L::trace}},
      {"mcp-client.x=error", Directive{"mcp-client.x", L::error}},
      {"tovan=off", Directive{"tovan", std::nullopt}},
      {"loud", std::nullopt},
      {"tovan", std::nullopt},
      {"tovan=loud", std::nullopt},
      {"=info", std::nullopt},
      {"tovan=", std::nullopt},
      {"a=b=info", std::nullopt},
      {"tovan[reply]=info", std::nullopt},
      {"to van=info", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = Filter::parse_directive(c.text);
    if (c.directive) {
      ASSERT_TRUE(d.has_value()) << d.error().message();
      EXPECT_EQ(*d, *c.directive);
    } else {
      ASSERT_FALSE(d.has_value());
      // The message quotes the trimmed text. The failing cases have no outer blanks, so the input
      // can be compared as it stands.
      EXPECT_EQ(d.error().message(), "invalid log directive `" + std::string(c.text) + "`");
    }
  }
}

TEST(LogFilter, ParsesListsAllOrNothing) {
  // Empty text is valid and gives a filter with no directives, which admits nothing.
  EXPECT_EQ(Filter::parse("").value().directives().size(), 0u);
  EXPECT_EQ(Filter::parse(" , ,").value().directives().size(), 0u);
  // Blank items are skipped, so the trailing comma adds no third directive.
  EXPECT_EQ(Filter::parse("info,tovan=debug,").value().directives().size(), 2u);
  // The valid "info" does not survive its bad neighbour.
  EXPECT_FALSE(Filter::parse("info,tovan=loud").has_value());
}

TEST(LogFilter, LongestTargetPrefixDecides) {
  struct Case {
    std::string directives;
    std::string target;
    Level level;
    bool passes;
  };
  // In "tovan=off,info" the target "tovan::x" matches "tovan", so off decides and even an error is
  // refused; the bare info is only for targets that match nothing.
  const Case cases[] = {
      // A plain text prefix, not a path-segment match.
      {"tovan=info", "tovan_cli::session", L::info, true},
      {"tovan=info", "tovan::agents", L::debug, false},
      {"tovan=info", "other", L::error, false},  // no bare level: nothing else passes
      {"tovan=info,tovan::agents=debug", "tovan::agents::reply", L::debug, true},
      {"tovan=info,tovan::agents=debug", "tovan::session", L::debug, false},
      // Order does not matter for the longest match ...
      {"tovan::agents=debug,tovan=error", "tovan::agents", L::debug, true},
      // ... and a targeted directive beats the bare level in both directions.
      {"trace,tovan=warn", "tovan::x", L::info, false},
      {"error,tovan=trace", "tovan::x", L::trace, true},
      {"error,tovan=trace", "other", L::warn, false},
      {"warn", "anything", L::warn, true},
      {"warn", "anything", L::info, false},
      {"tovan=off,info", "tovan::x", L::error, false},
      {"off", "x", L::error, false},
      {"", "x", L::error, false},
      // The same target twice: the later one holds.
      {"tovan=error,tovan=debug", "tovan", L::debug, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directives + " / " + c.target);
    // value() throws on a list that does not parse, so a mistyped case fails instead of passing
    // unnoticed.
    const Filter f = Filter::parse(c.directives).value();
    EXPECT_EQ(f.enabled(c.level, c.target), c.passes);
  }
}

TEST(LogFilter, VariableReplacesDefaultsOnlyWhenWhollyValid) {
  // The middle entry has no '=' and is no level, so it is skipped; the one after it must still
  // apply.
  const std::vector<std::string> extra = {"tovan_cli=debug", "bad directive", "zeta=trace"};
  struct Case {
    std::string name;
    std::optional<std::string> variable;
    std::string target;
    Level level;
    bool passes;
  };
  // "unset extra" shows the longer match: "tovan_cli" (9 characters) beats the default "tovan"
  // (5), so debug passes. "empty" differs from "unset": a set but empty variable drops the
  // defaults, and even errors are refused. With "one bad" the valid debug is lost too, so
  // "other::thing" is back at the default warn. "debug\xc3" ends in a lead byte without its
  // continuation, so it is not valid UTF-8 and the defaults hold.
  const Case cases[] = {
      // Defaults: mcp_client=info, tovan=info, warn, then the extras that parse.
      {"unset", std::nullopt, "tovan::agents", L::info, true},
      {"unset", std::nullopt, "tovan::agents", L::debug, false},
      {"unset", std::nullopt, "mcp_client::stdio", L::info, true},
      {"unset", std::nullopt, "other::thing", L::info, false},
      {"unset", std::nullopt, "other::thing", L::warn, true},
      {"unset extra", std::nullopt, "tovan_cli::session", L::debug, true},
      {"unset extra", std::nullopt, "zeta", L::trace, true},
      {"empty", std::string(""), "tovan::agents", L::error, false},
      {"empty", std::string(""), "other", L::error, false},
      {"bare debug", std::string("debug"), "other::thing", L::debug, true},
      {"bare debug", std::string("debug"), "tovan_cli::session", L::trace, false},
      {"one bad", std::string("debug,tovan=loud"), "other::thing", L::debug, false},
      {"one bad", std::string("debug,tovan=loud"), "tovan::agents", L::info, true},
      {"bad utf-8", std::string("\xff\xfe"), "tovan::agents", L::info, true},
      {"bad utf-8", std::string("debug\xc3"), "other", L::debug, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.target);
    EXPECT_EQ(Filter::from_variable(c.variable, extra).enabled(c.level, c.target), c.passes);
  }
}

TEST(LogFilter, ReportsTheMostVerboseLevel) {
  // No directives and nothing but "off" give the same answer: no level can pass.
  EXPECT_EQ(Filter().most_verbose(), std::nullopt);
  EXPECT_EQ(Filter::parse("off,tovan=off").value().most_verbose(), std::nullopt);
  // The lowest level counts whichever target it belongs to, so debug for "tovan" alone outweighs
  // the bare warn.
  EXPECT_EQ(Filter::parse("warn,tovan=debug").value().most_verbose(), L::debug);
}

}  // namespace
}  // namespace tovan::log
