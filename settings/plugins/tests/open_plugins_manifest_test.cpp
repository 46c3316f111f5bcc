/*
 * Covers how a plugin's manifest is found and read, and how the component paths in it become
 * folders. A declaration is first brought to one form, a list of paths with an exclusive flag;
 * each path is then checked by its text, and the result is joined to the plugin root with the
 * default folder in front unless the declaration is exclusive. Reading a manifest keeps
 * declarations as raw JSON, so a malformed one fails only when it is resolved.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <tovan/json/json.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/plugins/open_plugins_manifest.hpp>

#include "tovan/base/json.hpp"

namespace tovan::plugins::formats::open_plugins {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the bytes exactly as given, which the invalid text below needs. The stream
// closes at the end of the statement, so the file is complete before it is read, and a second call
// replaces the earlier manifest.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// For well-formed text only: the cases test values of the wrong kind, not broken syntax.
Json parse(std::string_view text) { return json::parse(text).value(); }

TEST(OpenPluginsComponentPaths, Forms) {
  struct Case {
    const char* json;
    ComponentPaths want;
  };
  // null and [] both come to "nothing declared". An exclusive flag without paths is still kept, as
  // it later removes the default folder. Unknown keys are ignored.
  const Case ok[] = {
      {"null", {}},
      {R"("./a")", {{"./a"}, false}},
      {R"([])", {}},
      {R"(["./a","./b"])", {{"./a", "./b"}, false}},
      {R"({"paths":"./a","exclusive":true,"other":1})", {{"./a"}, true}},
      {R"({"paths":["./a","./b"]})", {{"./a", "./b"}, false}},
      {R"({"exclusive":true})", {{}, true}},
  };
  for (const auto& c : ok) {
    auto got = parse_component_paths(parse(c.json));
    ASSERT_TRUE(got) << c.json << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.json;
  }
  // The wording tells the level of the mistake: a bad declaration, a bad "paths" inside an object,
  // or a bad element of either list.
  const std::pair<const char*, const char*> bad[] = {
      {"true", "Open Plugins component paths must be a string, array, or object"},
      {"3", "Open Plugins component paths must be a string, array, or object"},
      {R"(["./a",3])", "Open Plugins component paths must be strings"},
      {R"({"paths":[null]})", "Open Plugins component paths must be strings"},
      {R"({"paths":5})", "Open Plugins component paths must be a string or array of strings"},
      {R"({"exclusive":"yes"})", "Open Plugins component exclusive setting must be a boolean"},
      // The paths are looked at first.
      {R"({"exclusive":"yes","paths":7})", "Open Plugins component paths must be a string or array of strings"},
  };
  for (const auto& [text, message] : bad) {
    auto got = parse_component_paths(parse(text));
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), message) << text;
  }
}

TEST(OpenPluginsComponentPaths, DeclaredPathChecks) {
  // ".." counts only as a whole component, so "./a..b" is an ordinary name. The path comes back
  // unchanged, not normalized.
  for (const char* good : {"./", "./skills", "./a/b", "./a..b"}) {
    auto got = check_component_path(good);
    ASSERT_TRUE(got) << good;
    EXPECT_EQ(*got, good);
  }
  // Any ".." step is refused, even in "./a/../b", which would end up inside the plugin. A
  // backslash separates components as well, so "./a\\..\\b" does not slip by.
  for (const char* outside : {"./a/../b", "./..", "./a\\..\\b"}) {
    EXPECT_EQ(check_component_path(outside).error(),
              std::string("Open Plugins component paths must stay within the plugin: ") + outside);
  }
  // The prefix is checked first, so "../x" gets this message and not the one about leaving the
  // plugin.
  for (const char* unrooted : {"skills", "/x", "../x", ".\\x", "."}) {
    EXPECT_EQ(check_component_path(unrooted).error(),
              std::string("Open Plugins component paths must start with './': ") + unrooted);
  }
}

TEST(OpenPluginsComponentPaths, SkillFolders) {
  const fs::path root = "/p";
  // A null pointer stands for a manifest without the field. Nothing is looked up on disk, so /p
  // need not exist.
  auto resolve = [&](const char* declaration) {
    return resolve_skill_paths(root, declaration ? std::optional<Json>(parse(declaration)) : std::nullopt);
  };
  EXPECT_EQ(resolve(nullptr).value(), std::vector<fs::path>{root / "skills"});
  // The declared folder follows the default one and keeps its "./", since paths are compared
  // without normalizing.
  EXPECT_EQ(resolve(R"("./extra")").value(), (std::vector<fs::path>{root / "skills", root / "./extra"}));
  // The default folder and a declared ./skills are one folder.
  EXPECT_EQ(resolve(R"(["./skills","./x","./x/"])").value(), (std::vector<fs::path>{root / "skills", root / "./x"}));
  EXPECT_EQ(resolve(R"({"paths":["./a","./b"],"exclusive":true})").value(),
            (std::vector<fs::path>{root / "./a", root / "./b"}));
  // Exclusive with no paths drops the default and adds nothing, leaving no folders at all.
  EXPECT_TRUE(resolve(R"({"exclusive":true})").value().empty());
  // One bad path fails the whole list, the good "./a" included.
  EXPECT_EQ(resolve(R"(["./a","../b"])").error(), "Open Plugins component paths must start with './': ../b");
  EXPECT_EQ(resolve("false").error(), "Open Plugins component paths must be a string, array, or object");
}

TEST(OpenPluginsManifest, LocationsAndNames) {
  auto tmp = os::TempFolder::create().value();
  const fs::path plugin = tmp.path() / "notes";
  fs::create_directories(plugin);

  // No manifest: every field absent, the name from the source or the folder.
  EXPECT_FALSE(find_manifest(plugin));
  // Trailing slashes and ".git" endings are stripped, repeatedly if need be, and the last part is
  // the name: "x.git.git" gives "x", and ".../x/.git" gives "x" too. When nothing is left, as with
  // "///", the folder's name is used.
  const std::pair<const char*, const char*> names[] = {
      {"", "notes"},
      {"https://example.com/team/notes-src.git/", "notes-src"},
      {"https://example.com/x/.git", "x"},
      {"x.git.git", "x"},
      {"///", "notes"},
  };
  for (const auto& [source, name] : names) {
    auto read = read_manifest(plugin, source);
    ASSERT_TRUE(read) << source;
    EXPECT_EQ(read->name, name) << source;
    EXPECT_FALSE(read->version);
    EXPECT_FALSE(read->skills);
  }

  // A folder at the first place is passed over; the first file found is the one read.
  fs::create_directories(plugin / ".tovan-plugin" / "plugin.json");
  // The name is kept with its spaces, a null "skills" reads as absent, and the unknown "x" does no
  // harm.
  write(plugin / ".plugin" / "plugin.json", R"({"name":"  Second one ","version":"1.2","skills":null,"x":[1]})");
  write(plugin / "plugin.json", R"({"name":"third"})");
  EXPECT_EQ(find_manifest(plugin), plugin / ".plugin" / "plugin.json");
  // A name in the manifest beats the one from the source.
  auto read = read_manifest(plugin, "ignored");
  ASSERT_TRUE(read) << read.error().display_chain();
  EXPECT_EQ(read->name, "  Second one ");
  EXPECT_EQ(read->version, "1.2");
  EXPECT_FALSE(read->skills);

  // An empty name counts as none; the declarations are kept as values.
  write(plugin / ".plugin" / "plugin.json", R"({"name":"","skills":["./a"],"mcpServers":{"s":{}}})");
  read = read_manifest(plugin, "");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "notes");
  // The value is stored as it was declared; its paths have not been checked at this point.
  EXPECT_EQ(read->skills, parse(R"(["./a"])"));
  EXPECT_EQ(read->mcp_servers, parse(R"({"s":{}})"));
}

TEST(OpenPluginsManifest, Failures) {
  auto tmp = os::TempFolder::create().value();
  const fs::path plugin = tmp.path() / "p";
  const fs::path file = plugin / "plugin.json";
  // The top-level message names just the file, so the reason has to be looked for in the single
  // cause.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1])", "invalid type: sequence, expected struct OpenPluginsManifest"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"version":2})", "invalid type: integer `2`, expected a string"},
      {R"({} x)", "trailing characters"},
  };
  for (const auto& [text, cause] : cases) {
    write(file, text);
    auto read = read_manifest(plugin, "");
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message(), "Failed to parse " + file.string()) << text;
    ASSERT_EQ(read.error().causes().size(), 1u);
    EXPECT_TRUE(read.error().causes()[0].starts_with(cause)) << read.error().causes()[0];
  }

  // The byte 0xff cannot occur in UTF-8. This counts as a failure to read the file, not to parse
  // it.
  write(file, "{\"name\":\"\xff\"}");
  auto not_text = read_manifest(plugin, "");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().message(), "failed to read from file `" + file.string() + "`");

  // Sparse: a file over the limit costs the disk nothing, and is not read to its end.
  write(file, "{}");
  // 8 * 1024 * 1024 + 1 is 8388609, one byte over the limit.
  fs::resize_file(file, 8u * 1024 * 1024 + 1);
  auto too_large = read_manifest(plugin, "");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "failed to read from file `" + file.string() + "`");
  ASSERT_EQ(too_large.error().causes().size(), 1u);
  // The message is the same as for invalid text, so only the cause shows that the size was the
  // reason.
  EXPECT_EQ(too_large.error().causes()[0], "the file is larger than the limit of 8388608 bytes");
}

}  // namespace
}  // namespace tovan::plugins::formats::open_plugins
