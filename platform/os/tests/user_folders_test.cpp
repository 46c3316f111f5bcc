/*
 * Checks how a folder kind and an environment become a path, how the home folder falls back to the
 * account's entry, and which strings count as absolute Windows paths. Environments are passed in
 * as maps, so expected values don't depend on the variables of the test process. An absolute
 * TOVAN_PATH_ROOT comes first, then an absolute XDG variable, then a default under the home
 * folder.
 */
#include "tovan/os/user_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace tovan::os {
namespace {

using K = FolderKind;

TEST(UserFolders, MappingTable) {
  struct Case {
    MapEnvironment env;
    K kind;
    std::string expected;
  };
  const MapEnvironment home{{"HOME", "/h"}};
  // Every variable has a different value, so a kind that read the wrong one would show. The agents
  // folders follow no XDG variable: Agents stays /h/.agents/agents here.
  const MapEnvironment xdg{{"HOME", "/h"},
                           {"XDG_CONFIG_HOME", "/x/c"},
                           {"XDG_DATA_HOME", "/x/d"},
                           {"XDG_STATE_HOME", "/x/s"},
                           {"XDG_CACHE_HOME", "/x/k"}};
  // Relative values are passed over, not joined to HOME or the working directory: rel/c gives
  // /h/.config/tovan.
  const MapEnvironment relative_xdg{{"HOME", "/h"},
                                    {"XDG_CONFIG_HOME", "rel/c"},
                                    {"XDG_DATA_HOME", ""},
                                    {"XDG_STATE_HOME", "./s"},
                                    {"XDG_CACHE_HOME", "k"}};
  // XDG_CONFIG_HOME is set as well to show that the root wins: Config becomes /r/config, without
  // the tovan part that the other bases get.
  const MapEnvironment root{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x/c"}, {"TOVAN_PATH_ROOT", "/r"}};
  const Case cases[] = {
      {home, K::Config, "/h/.config/tovan"},
      {home, K::Data, "/h/.local/share/tovan"},
      {home, K::State, "/h/.local/state/tovan"},
      {home, K::Cache, "/h/.cache/tovan"},
      {home, K::AgentsRoot, "/h/.agents"},
      {home, K::Plugins, "/h/.agents/plugins"},
      {home, K::Agents, "/h/.agents/agents"},
      {xdg, K::Config, "/x/c/tovan"},
      {xdg, K::Data, "/x/d/tovan"},
      {xdg, K::State, "/x/s/tovan"},
      {xdg, K::Cache, "/x/k/tovan"},
      {xdg, K::Agents, "/h/.agents/agents"},
      {relative_xdg, K::Config, "/h/.config/tovan"},
      {relative_xdg, K::Data, "/h/.local/share/tovan"},
      {relative_xdg, K::State, "/h/.local/state/tovan"},
      {relative_xdg, K::Cache, "/h/.cache/tovan"},
      {root, K::Config, "/r/config"},
      {root, K::Data, "/r/data"},
      {root, K::State, "/r/state"},
      {root, K::Cache, "/r/cache"},
      {root, K::AgentsRoot, "/r/.agents"},
      {root, K::Plugins, "/r/.agents/plugins"},
      {root, K::Agents, "/r/.agents/agents"},
      // A root that is not absolute is ignored as if unset.
      {MapEnvironment{{"HOME", "/h"}, {"TOVAN_PATH_ROOT", "rel/dir"}}, K::Config, "/h/.config/tovan"},
      {MapEnvironment{{"HOME", "/h"}, {"TOVAN_PATH_ROOT", ""}}, K::State, "/h/.local/state/tovan"},
      {MapEnvironment{{"HOME", "/h"}, {"TOVAN_PATH_ROOT", "C:\\t"}}, K::Data, "/h/.local/share/tovan"},
      // The root applies even without a home.
      {MapEnvironment{{"TOVAN_PATH_ROOT", "/r"}}, K::Agents, "/r/.agents/agents"},
  };
  for (const auto& c : cases) {
    auto got = user_folder(c.kind, c.env);
    // Stops the test here on an error, because the next line dereferences the result.
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->string(), c.expected) << static_cast<int>(c.kind);
  }
}

TEST(UserFolders, DataAndStateKeptApart) {
  MapEnvironment env{{"HOME", "/h"}};
  EXPECT_NE(*user_folder(K::Data, env), *user_folder(K::State, env));
}

// The expected path comes from the password entry of the real user id, so the test holds for
// whichever account runs it.
TEST(UserFolders, HomeFallsBackToTheAccount) {
  passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  for (const MapEnvironment& env : {MapEnvironment{}, MapEnvironment{{"HOME", ""}}}) {
    auto home = home_folder(env);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->string(), pw->pw_dir);
    EXPECT_EQ(user_folder(K::AgentsRoot, env)->string(), std::string(pw->pw_dir) + "/.agents");
  }
}

TEST(UserFolders, RootOverrideOnlyWhenAbsolute) {
  EXPECT_EQ(path_root_override(MapEnvironment{{"TOVAN_PATH_ROOT", "/r/x"}}), "/r/x");
  EXPECT_EQ(path_root_override(MapEnvironment{{"TOVAN_PATH_ROOT", "r"}}), std::nullopt);
  EXPECT_EQ(path_root_override(MapEnvironment{}), std::nullopt);
}

// Two forms are absolute: a drive letter, colon and separator, or two separators followed by a
// server and a share. Either slash serves as a separator. C:x depends on the current directory of
// drive C and \dir on the current drive, so neither counts. The device form \\.\COM1 fits the
// second pattern, while \\. alone has nothing in the share's place.
TEST(WindowsAbsolutePath, RuleTable) {
  struct Case {
    const char* path;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\t", true},
      {"c:/t", true},
      {"C:\\", true},
      {"\\\\server\\share\\t", true},
      {"\\\\server\\share", true},
      {"//server/share", true},
      {"\\\\?\\C:\\x", true},
      {"\\\\?\\UNC\\server\\share", true},
      {"\\\\.\\COM1", true},
      {"//./pipe/x", true},
      {"", false},
      {"relative\\dir", false},
      {".\\x", false},
      {"x", false},
      {"C:x", false},
      {"C:", false},
      {"\\dir", false},
      {"/dir", false},
      {"1:\\x", false},
      {"\\\\server", false},
      {"\\\\server\\", false},
      {"\\\\", false},
      {"\\\\.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_windows_absolute_path(c.path), c.absolute) << c.path;
  }
}

}  // namespace
}  // namespace tovan::os
