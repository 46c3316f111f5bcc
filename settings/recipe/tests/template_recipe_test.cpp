/*
 * Checks how a recipe text is made ready as a template: braces that do not compile are wrapped as
 * raw text, the variables it needs are collected, and included files are pulled in from the
 * recipe's folder. Includes depend on a folder being given, and the loader bound to it refuses
 * names that lead outside.
 */
#include "tovan/recipe/template_recipe.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tovan/os/temp_file.hpp"

namespace tovan::recipe {
namespace {

namespace fs = std::filesystem;

TEST(TemplateRecipe, OnlyExpressionsThatCannotCompileAreProtected) {
  // Repeated text is the delicate case: each `{{ x y }}` gets one raw pair of its own, never a
  // nested one. An expression that runs over a line break still compiles and is left alone.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{{ name }} {{name}} {{ user.email }} {{ 'a literal' }} {{ a | upper }}",
       "{{ name }} {{name}} {{ user.email }} {{ 'a literal' }} {{ a | upper }}"},
      {"Use {{ some words here }} now", "Use {% raw %}{{ some words here }}{% endraw %} now"},
      {"{{  }} and {{ x y }} {{ x y }}",
       "{% raw %}{{  }}{% endraw %} and {% raw %}{{ x y }}{% endraw %} {% raw %}{{ x y }}{% endraw %}"},
      {"no braces at all", "no braces at all"},
      {"{{ across\nlines }}", "{{ across\nlines }}"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(preprocess_template_variables(in), out) << in;
  }
}

TEST(TemplateRecipe, PreparationCollectsVariablesAndRendersIncludes) {
  // `x` is set by the template itself, so it is not asked for, and a dotted name is kept whole.
  auto plain = prepare_recipe_template("title: {{ title }}\nlevel: {{ config.level }}\n{% set x = 1 %}{{ x }}",
                                       std::nullopt);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->variables, (std::set<std::string>{"title", "config.level"}));
  // Without an include the text comes back unrendered.
  EXPECT_EQ(plain->text, "title: {{ title }}\nlevel: {{ config.level }}\n{% set x = 1 %}{{ x }}");

  auto dir = os::TempFolder::create().value();
  std::ofstream(dir.path() / "part.yaml") << "prompt: {{ topic }}";
  const std::string text = "title: T\n{% include 'part.yaml' %}\n";
  auto included = prepare_recipe_template(text, dir.path().string());
  ASSERT_TRUE(included) << included.error().message();
  // The variable comes from the included file, not from the text passed in.
  EXPECT_EQ(included->variables, (std::set<std::string>{"topic"}));
  // With an include the text is rendered, and `topic`, having no value yet, leaves nothing behind.
  EXPECT_EQ(included->text, "title: T\nprompt: ");
  // The dash in `{%-` removes the line break before the tag.
  auto trimmed = prepare_recipe_template("a: 1\n{%- include 'part.yaml' %}", dir.path().string());
  ASSERT_TRUE(trimmed) << trimmed.error().message();
  EXPECT_EQ(trimmed->text, "a: 1prompt: ");

  // The include has no folder to be looked up in.
  EXPECT_FALSE(prepare_recipe_template(text, std::nullopt));
  auto outside = prepare_recipe_template("{% include '../x.yaml' %}", dir.path().string());
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message().find("template path must stay within the recipe directory"), std::string::npos);
  auto syntax = prepare_recipe_template("{% if %}", std::nullopt);
  EXPECT_FALSE(syntax);
}

TEST(TemplateRecipe, LoaderStaysInsideTheFolder) {
  auto dir = os::TempFolder::create().value();
  fs::create_directories(dir.path() / "in");
  std::ofstream(dir.path() / "secret.txt") << "s";
  // The link itself lies inside the folder and just its target is outside, so the name alone does
  // not give it away.
  fs::create_symlink(dir.path() / "secret.txt", dir.path() / "in" / "link.txt");
  std::ofstream(dir.path() / "in" / "ok.txt") << "ok";
  auto load = load_template_from_dir(dir.path() / "in");
  EXPECT_EQ(load("ok.txt").value(), std::optional<std::string>("ok"));
  EXPECT_EQ(load("./ok.txt").value(), std::optional<std::string>("ok"));
  // A missing file is a success without a value, which keeps it apart from the refused names
  // below.
  EXPECT_EQ(load("missing.txt").value(), std::nullopt);
  for (std::string_view bad : {"../secret.txt", "/etc/passwd", "link.txt"}) {
    auto r = load(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().detail, "template path must stay within the recipe directory") << bad;
  }
}

}  // namespace
}  // namespace tovan::recipe
