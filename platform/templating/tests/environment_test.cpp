/*
 * Exercises the templating Environment end to end: a source string and a JSON context go in, and
 * the rendered text or the Error that comes back is compared. Most tests go through the two
 * helpers, which build a new Environment for each call, so no template, filter or loader carries
 * over between checks. Tests of named templates, filters and includes hold an Environment of their
 * own, because there the order matters: filters, loader and templates are registered before the
 * render that uses them. Expected strings are exact, down to blanks and newlines.
 */
#include "tovan/templating/environment.hpp"

#include <gtest/gtest.h>

namespace tovan::templating {
namespace {

// A failed render is reported here with the error's text but does not stop the test. The caller
// then compares against "<error>", so a table of cases runs on to its end.
std::string render(std::string source, const Json& context = Json::object(), Options options = {}) {
  Environment env(options);
  auto r = env.render_string("template", std::move(source), context);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r.value_or("<error>");
}

// EXPECT_FALSE lets the test continue, so an unexpected success returns a default Error instead of
// calling error() on a result that holds a value.
Error render_error(std::string source, const Json& context = Json::object(), Options options = {}) {
  Environment env(options);
  auto r = env.render_string("template", std::move(source), context);
  EXPECT_FALSE(r);
  return r ? Error{} : r.error();
}

TEST(TemplateTest, ExpressionsTable) {
  const Json ctx = {{"name", "Ada"},
                    {"user", {{"profile", {{"city", "Paris"}}}}},
                    {"items", {"a", "b", "c", "d"}},
                    {"n", 7},
                    {"x", 2.5},
                    {"empty", Json::array()},
                    {"flag", true}};
  // With n = 7, `/` gives the fraction 3.5 while `//` gives the whole number 3, and 1.0 keeps its
  // decimal part when printed. Outside strict mode a missing name, and even a member of one,
  // prints as nothing. `default` replaces an empty string only when its second argument is true.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Hello {{ name }}!", "Hello Ada!"},
      {"{{ user.profile.city }}", "Paris"},
      {"{{ user['profile'].city }}", "Paris"},
      {"{{ items[1] }}{{ items[-1] }}{{ items.0 }}", "bda"},
      {"{{ items[:2] | join(',') }}", "a,b"},
      {"{{ items[1:] | length }}", "3"},
      {"{{ missing }}|{{ missing.deeper }}", "|"},
      {"{{ n + 1 }} {{ n - 10 }} {{ n * 2 }} {{ n / 2 }} {{ n // 2 }} {{ n % 4 }} {{ 2 ** 3 }}", "8 -3 14 3.5 3 3 8"},
      {"{{ x }} {{ 1.0 }}", "2.5 1.0"},
      {"{{ 'a' ~ n ~ 'b' }} {{ 'x' + 'y' }}", "a7b xy"},
      {"{{ n > 3 and n < 10 }} {{ not flag }} {{ n == 7.0 }}", "true false true"},
      {"{{ 'b' in items }} {{ 'z' not in items }} {{ 'da' in name }}", "true true true"},
      {"{{ 'yes' if flag else 'no' }} {{ 'yes' if empty else 'no' }}", "yes no"},
      {"{{ missing | default('dflt') }} {{ '' | default('e', true) }} {{ name | d('no') }}", "dflt e Ada"},
      {"{{ name | upper }} {{ name | lower }} {{ '  pad ' | trim }} {{ 'hi there' | capitalize }}",
       "ADA ada pad Hi there"},
      {"{{ items | first }}{{ items | last }} {{ name | length }} {{ 'aXa' | replace('a', 'b') }}", "ad 3 bXb"},
      {"{{ {'k': [1, 2]} | tojson }}", "{\"k\":[1,2]}"},
      {"{{ none }} {{ true }} {{ [1, 'two'] }}", "none true [1,\"two\"]"},
      {"{{ name is defined }} {{ missing is defined }} {{ missing is not defined }} {{ n is odd }}",
       "true false true true"},
      {"{{ \"it's\" }} {{ 'say \\'hi\\'' }}", "it's say 'hi'"},
  };
  // The source is streamed into the message because each failure would otherwise point at this
  // same line for all cases.
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(render(source, ctx), expected) << source;
  }
}

TEST(TemplateTest, StatementsAndLoops) {
  const Json ctx = {{"people", Json::array({{{"name", "A"}, {"age", 3}}, {{"name", "B"}}})},
                    {"map", {{"x", 1}, {"y", 2}}}};
  // B has no age, so the `if` sees an undefined value, takes it as false and leaves out the
  // parentheses. The comma depends on `loop.last`, so it appears once for two people.
  EXPECT_EQ(render("{% for p in people %}{{ loop.index }}/{{ loop.length }}:{{ p.name }}"
                   "{% if p.age %}({{ p.age }}){% endif %}{% if not loop.last %}, {% endif %}{% endfor %}",
                   ctx),
            "1/2:A(3), 2/2:B");
  // Looping over an object gives its keys alone; the `items` filter gives pairs, which the two
  // loop names take apart.
  EXPECT_EQ(render("{% for k in map %}{{ k }}{% endfor %}|{% for k, v in map | items %}{{ k }}={{ v }};{% endfor %}",
                   ctx),
            "xy|x=1;y=2;");
  EXPECT_EQ(render("{% for x in [] %}x{% else %}none{% endfor %}"), "none");
  EXPECT_EQ(render("{% if a %}A{% elif b %}B{% else %}C{% endif %}", {{"b", 1}}), "B");
  EXPECT_EQ(render("{% if a %}A{% elif b %}B{% else %}C{% endif %}"), "C");
  // A `set` inside the loop body lasts only as long as that body: `t` prints v1, then in, then v1
  // again.
  EXPECT_EQ(render("{% set t = 'v' ~ 1 %}{{ t }}{% for i in [1] %}{% set t = 'in' %}{{ t }}{% endfor %}{{ t }}"),
            "v1inv1");
  EXPECT_EQ(render("{# a comment #}x{# {{ not rendered }} #}"), "x");
  // `loop` means the innermost loop. The inner list has one element, so its index is 1 both times;
  // the outer loop's index would make the second group 22a.
  EXPECT_EQ(render("{% for i in [1, 2] %}{% for j in ['a'] %}{{ loop.index }}{{ i }}{{ j }}{% endfor %}{% endfor %}"),
            "11a12a");
}

TEST(TemplateTest, WhitespaceControl) {
  Options blocks;
  blocks.trim_blocks = true;
  blocks.lstrip_blocks = true;
  const std::string source = "List:\n  {% for i in items %}\n  - {{ i }}\n  {% endfor %}\nEnd\n";
  // Both options together remove the blanks before each tag and the newline after it, so the lines
  // holding only `for` and `endfor` vanish. Without them, in the next check, those lines remain as
  // two blanks and a newline. The source's last newline is dropped in both.
  EXPECT_EQ(render(source, {{"items", {1, 2}}}, blocks), "List:\n  - 1\n  - 2\nEnd");
  EXPECT_EQ(render(source, {{"items", {1, 2}}}), "List:\n  \n  - 1\n  \n  - 2\n  \nEnd");
  // Markers: "-" strips all white space on its side, "+" keeps the blanks before a tag.
  EXPECT_EQ(render("a  \n  {{- 'b' -}}  \n c"), "abc");
  // The "+" overrides lstrip_blocks for this one tag, so the four blanks before it survive.
  EXPECT_EQ(render("x\n    {%+ if true %}y{% endif %}", Json::object(), blocks), "x\n    y");
  // A tag on a line of its own leaves nothing of the line; text after a tag keeps its blanks.
  EXPECT_EQ(render("a\n    {% if true %}\nb {% if true %} c{% endif %}\n{% endif %}\n", Json::object(), blocks),
            "a\nb  c");
  // One newline at the very end of a source is dropped unless this option is set.
  Options keep;
  keep.keep_trailing_newline = true;
  EXPECT_EQ(render("x\n", Json::object(), keep), "x\n");
  EXPECT_EQ(render("x\n"), "x");
}

TEST(TemplateTest, ErrorsNameTheLine) {
  auto unclosed = render_error("line one\n{% if x %}\nno end");
  EXPECT_EQ(unclosed.kind, ErrorKind::syntax_error);
  EXPECT_EQ(unclosed.text(), "syntax error: unexpected end of template, expected `elif` (in template:3)");
  auto bad = render_error("a\nb {{ 1 + }}");
  EXPECT_EQ(bad.text(), "syntax error: unexpected end of expression (in template:2)");
  EXPECT_EQ(render_error("{% frobnicate %}").detail, "unknown statement `frobnicate`");
  // `x` is undefined as well, yet the unknown filter is what gets reported.
  EXPECT_EQ(render_error("{{ x | nope }}").text(), "unknown filter: filter nope is unknown (in template:1)");
  EXPECT_EQ(render_error("\n\n{{ 'a' - 1 }}").text(),
            "invalid operation: unsupported operand types for -: string and number (in template:3)");
  EXPECT_EQ(render_error("{{ 'unterminated }}").kind, ErrorKind::syntax_error);
  EXPECT_EQ(render_error("{% for x in 5 %}{% endfor %}").detail, "number is not iterable");
}

TEST(TemplateTest, StrictUndefined) {
  Options strict;
  strict.strict_undefined = true;
  // Strict mode turns the silent empty output into an error, also for a name tested in an `if`.
  // `is defined` and `default` still accept a missing name, so the last check prints false
  // followed by d.
  EXPECT_EQ(render_error("a\n{{ missing }}", Json::object(), strict).text(),
            "undefined value: 'missing' is undefined (in template:2)");
  EXPECT_EQ(render_error("{% if user.name %}x{% endif %}", Json::object(), strict).kind, ErrorKind::undefined_error);
  EXPECT_EQ(render("{{ missing is defined }}{{ missing | default('d') }}", Json::object(), strict), "falsed");
}

TEST(TemplateTest, CustomFiltersAndNamedTemplates) {
  Environment env;
  // The piped value arrives as `v`, and `args` holds just what stands in the parentheses. A bare
  // `wrap` therefore has empty `args` and falls back to "*", while `wrap('_')` uses its argument.
  env.add_filter("wrap", [](const Value& v, const std::vector<Value>& args) -> Result<Value> {
    const std::string mark = args.empty() ? "*" : args[0].json.get<std::string>();
    return Value{Json(mark + v.json.get<std::string>() + mark), false};
  });
  ASSERT_TRUE(env.add_template("t.md", "{{ word | wrap }} {{ word | wrap('_') }}"));
  auto r = env.render("t.md", {{"word", "w"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "*w* _w_");
  EXPECT_EQ(env.render("absent", Json::object()).error().kind, ErrorKind::template_not_found);
  // Syntax is checked when a template is added, so a stray `endfor` fails here before any render,
  // and the error carries the name given.
  auto syntax = env.add_template("broken", "{% endfor %}");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().template_name, "broken");
}

TEST(TemplateTest, RawSectionsKeepTheirText) {
  EXPECT_EQ(render("a {% raw %}{{ not an expression }} {% if %}{% endraw %} b"), "a {{ not an expression }} {% if %} b");
  // Markers work on both sides of the raw tags: the outer ones strip the blanks next to x and z,
  // the inner ones those around {{y}}, whose own text stays as written.
  EXPECT_EQ(render("x {%- raw -%}  {{y}}  {%- endraw -%} z"), "x{{y}}z");
  EXPECT_EQ(render_error("{% raw %}{{ a }}").detail, "missing end of raw directive");
}

TEST(TemplateTest, IncludesThroughTheLoader) {
  Environment env;
  std::vector<std::string> asked;
  // A loader has three answers: a source, an error when reading went wrong, and an empty optional
  // when it knows no such name. The checks below tell the last two apart.
  env.set_loader([&asked](std::string_view name) -> Result<std::optional<std::string>> {
    asked.emplace_back(name);
    if (name == "part") return std::optional<std::string>("[{{ who }}{% include 'leaf' %}]");
    if (name == "leaf") return std::optional<std::string>("!");
    if (name == "bad") return std::unexpected(Error{ErrorKind::invalid_operation, "could not read template", {}, 0});
    return std::optional<std::string>();
  });
  // `part` prints `who`, which only `main` sets, so an included template sees the variables of the
  // one including it. It also includes `leaf`, which makes the load nested.
  ASSERT_TRUE(env.add_template("main", "{% set who = 'me' %}{% include 'part' %}{% include 'part' %}"));
  auto r = env.render("main", Json::object());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "[me!][me!]");
  // Asking anew at each include would give part, leaf, part, leaf. `main` is absent because it was
  // added directly.
  EXPECT_EQ(asked, (std::vector<std::string>{"part", "leaf"}));  // kept once loaded
  EXPECT_EQ(env.template_source("leaf"), "!");
  EXPECT_EQ(env.template_names(), (std::vector<std::string>{"leaf", "main", "part"}));

  // Adding succeeds although the included name cannot be found; includes are resolved at render
  // time.
  ASSERT_TRUE(env.add_template("missing", "{% include 'nothing' %}"));
  EXPECT_EQ(env.render("missing", Json::object()).error().kind, ErrorKind::template_not_found);
  ASSERT_TRUE(env.add_template("failing", "{% include 'bad' %}"));
  // The loader's own error comes through with its detail intact, not turned into
  // template_not_found.
  EXPECT_EQ(env.render("failing", Json::object()).error().detail, "could not read template");
  Environment bare;
  ASSERT_TRUE(bare.add_template("t", "{% include 'part' %}"));
  EXPECT_EQ(bare.render("t", Json::object()).error().kind, ErrorKind::template_not_found);
}

TEST(TemplateTest, UndeclaredVariables) {
  Environment env;
  ASSERT_TRUE(env.add_template(
      "t", "{{ title }} {{ config.level }} {{ user.name | upper }} {% set x = seed %}{{ x }}"
           "{% for i in items %}{{ i.v }}{{ loop.index }}{{ outer }}{% endfor %}{% if flag %}{{ a[b] }}{% endif %}"));
  auto vars = env.undeclared_variables("t");
  ASSERT_TRUE(vars);
  // The names are found without any context. Dotted access is reported as a path, such as
  // config.level, but `a[b]` gives `a` and `b` separately. Names the template binds itself, `x`,
  // `i` and `loop`, are left out, while `seed`, read to set `x`, is included.
  EXPECT_EQ(*vars, (std::set<std::string>{"title", "config.level", "user.name", "seed", "items", "outer", "flag",
                                          "a", "b"}));
  EXPECT_FALSE(env.undeclared_variables("absent"));
}

}  // namespace
}  // namespace tovan::templating
