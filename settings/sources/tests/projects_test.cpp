/*
 * Drives the project loader and the markdown frontmatter parser with small literal texts and
 * compares exact fields and error messages. The parser tests run on strings alone; the project
 * test goes through a Store, which writes files below a temporary root and hands the same
 * environment to load_project, so writing and loading agree on where a slug lives. The lenient
 * parse_markdown_source answers unusable frontmatter with the whole text, whereas
 * parse_frontmatter reports why it was refused.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/sources/markdown_source.hpp"
#include "tovan/sources/projects.hpp"

namespace tovan::sources {
namespace {

namespace fs = std::filesystem;

// Members initialise in declaration order, and each needs the one before it: root resolves the
// folder tmp created, and env carries root as TOVAN_PATH_ROOT. Reordering them would read an
// unbuilt member.
struct Store {
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = fs::canonical(tmp.path());
  os::MapEnvironment env{{"TOVAN_PATH_ROOT", root.string()}};

  // Takes the location from project_path instead of spelling it out, so the test does not depend
  // on the folder layout. The temporary stream closes at the end of its statement, so the text is
  // on disk before the path is returned.
  fs::path write(std::string_view slug, std::string_view text) {
    const fs::path p = project_path(slug, env).value();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

TEST(SourceName, Rules) {
  const struct {
    std::string name;
    std::string error;  // empty: valid
  } cases[] = {
      {"web-app", ""},
      {"a1", ""},
      {"a--b", ""},
      {"", "Skill name must not be empty"},
      {std::string(65, 'a'), "Invalid skill name \"" + std::string(65, 'a') + "\". Names must be at most 64 characters."},
      {"Web", "Invalid skill name \"Web\". Names may only contain lowercase letters, digits, and hyphens."},
      {"web_app", "Invalid skill name \"web_app\". Names may only contain lowercase letters, digits, and hyphens."},
      {"-web", "Invalid skill name \"-web\". Names must not start or end with a hyphen."},
      {"web-", "Invalid skill name \"web-\". Names must not start or end with a hyphen."},
  };
  for (const auto& c : cases) {
    auto r = validate_source_name(c.name);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.name;
  }
}

TEST(MarkdownSource, LenientSplit) {
  auto [fm, body] = parse_markdown_source("---\nname: web\ndescription: Shop\n---\n# Heading\nx --- y\n");
  EXPECT_EQ(fm.name, "web");
  EXPECT_EQ(fm.description, "Shop");
  EXPECT_TRUE(fm.properties.empty());
  // The marker counts only as a line of its own, so the dashes inside "x --- y" stay, while the
  // final newline is dropped.
  EXPECT_EQ(body, "# Heading\nx --- y");

  // No leading marker, an empty frontmatter or a repeated name: the whole text is the body.
  for (std::string_view text : {"intro\n---\nname: a\n---\nbody", "---\n---\nbody", "---\nname: a\nname: b\n---\nx"}) {
    auto [f, b] = parse_markdown_source(text);
    EXPECT_EQ(f.name, "") << text;
    EXPECT_EQ(b, text);
  }
  auto [blank_fm, blank_body] = parse_markdown_source("\n\n---\nname: n\n---\nb");
  EXPECT_EQ(blank_fm.name, "n");
  EXPECT_EQ(blank_body, "b");

  // A name or description that YAML reads as a number or a boolean keeps its written text.
  auto [literal, literal_body] = parse_markdown_source("---\nname: 007\ndescription: 1.50\n---\nb");
  // Read as numbers these would come back as 7 and 1.5, losing the zeros.
  EXPECT_EQ(literal.name, "007");
  EXPECT_EQ(literal.description, "1.50");
  auto [word, word_body] = parse_markdown_source("---\nname: True\ndescription: ~\n---\nb");
  EXPECT_EQ(word.name, "True");
  EXPECT_EQ(word.description, "");
}

TEST(MarkdownSource, RepeatedKeys) {
  // A second name or description is refused; any other key keeps its last value, nested ones too.
  struct Case {
    std::string_view text;
    std::string error;
  };
  const Case refused[] = {
      {"---\nname: a\nname: b\n---\nx", "duplicate field `name`"},
      {"---\ndescription: a\nname: n\ndescription: ~\n---\nx", "duplicate field `description`"},
  };
  for (const auto& c : refused) {
    auto split = parse_frontmatter(c.text);
    // Two layers are checked: the optional says that frontmatter was found, the result inside it
    // that parsing failed. error() may be read only once both hold, hence the ASSERT.
    ASSERT_TRUE(split && !*split) << c.text;
    EXPECT_EQ(split->error().message(), c.error);
  }
  auto kept = parse_frontmatter("---\nname: n\nmodel: a\nmodel: b\nextra: {k: 1, k: 2}\n---\nx");
  ASSERT_TRUE(kept && *kept) << (kept ? (*kept).error().message() : "no frontmatter");
  EXPECT_EQ((*kept)->first.name, "n");
  EXPECT_EQ((*kept)->first.properties, Json::parse(R"({"model":"b","extra":{"k":2}})"));
}

TEST(Projects, LoadBySlug) {
  Store s;
  s.write("app", "---\nname: a\ntitle: Old\nworkingDirs: [/w]\ndescription: d\n---\nnotes\n");
  s.write("same", "---\nname: same\ntitle: Old\n---\n");
  auto app = load_project("app", s.env);
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_EQ(app->type, skills::SourceType::project);
  EXPECT_EQ(app->name, "app");
  EXPECT_EQ(app->description, "d");
  EXPECT_EQ(app->content, "notes");
  // The frontmatter name differs from the slug, so it replaces "Old" as the title, and the slug
  // becomes the source's name.
  EXPECT_EQ(app->properties["title"], "a");
  EXPECT_EQ(app->properties["workingDirs"], Json::array({"/w"}));
  EXPECT_TRUE(app->global);
  auto same = load_project("same", s.env);
  ASSERT_TRUE(same);
  // Here name and slug are both "same", so the name adds nothing and the written title stays.
  EXPECT_EQ(same->properties["title"], "Old");

  EXPECT_EQ(load_project("missing", s.env).error().message(), "Project \"missing\" not found");
  EXPECT_EQ(load_project("Bad", s.env).error().message(),
            "Invalid skill name \"Bad\". Names may only contain lowercase letters, digits, and hyphens.");
  // Something is there but it is no readable file.
  fs::create_directories(project_path("folder", s.env).value());
  EXPECT_EQ(load_project("folder", s.env).error().message(), "Failed to read project file");
}

}  // namespace
}  // namespace tovan::sources
