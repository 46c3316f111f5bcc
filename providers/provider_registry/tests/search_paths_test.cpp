// The one search list for agent programs and extension commands, and the PATH their
// children get from it.
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/os/temp_file.hpp"
#include "tovan/search_paths/search_paths.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::provider_registry {
namespace {

// Makes a stub that can be found: the owner's execute permission is what lets a search accept it.
void program(const std::filesystem::path& folder, const char* name) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name) << "#!/bin/sh\n";
  std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
}

// All four variables are replaced, so the machine's own home, npm folder and PATH cannot change
// the result.
TEST(SearchPaths, ConfiguredFoldersComeFirstThenHomeNpmAndPath) {
  auto root = *os::TempFolder::create();
  const auto a = root.path() / "a", b = root.path() / "b", on_path = root.path() / "on-path";
  scoped_env::ScopedEnv home("HOME", root.path().string());
  scoped_env::ScopedEnv npm("NPM_CONFIG_PREFIX", (root.path() / "npm").string());
  scoped_env::ScopedEnv path("PATH", on_path.string() + ":/usr/bin");
  // The value is a JSON list. The "~" in its second entry stands for the HOME set above.
  scoped_env::ScopedEnv list("TOVAN_SEARCH_PATHS", "[\"" + a.string() + "\", \"~/tools\"]");

  auto plain = search_paths::SearchPaths::builder();
  // The three are a, ~/tools and ~/.local/bin. The folders of PATH are not counted here, but
  // path() appends them.
  ASSERT_EQ(plain.paths().size(), 3u);
  EXPECT_EQ(plain.paths()[1], root.path() / "tools");
  EXPECT_EQ(*plain.path(), a.string() + ":" + (root.path() / "tools").string() + ":" +
                               (root.path() / ".local/bin").string() + ":" + on_path.string() + ":/usr/bin");
  auto with_npm = search_paths::SearchPaths::builder().with_npm();
  // The npm folder is added only on request and goes after the configured and home folders.
  EXPECT_EQ(with_npm.paths().back(), root.path() / "npm" / "bin");

  // The search list wins over PATH; a name found nowhere is the not-found text.
  program(on_path, "tool");
  EXPECT_EQ(*search_paths::SearchPaths::builder().resolve("tool"), on_path / "tool");
  // The same name now exists in two places, and the copy in the configured folder must hide the
  // one on PATH.
  program(a, "tool");
  EXPECT_EQ(*search_paths::SearchPaths::builder().resolve("tool"), a / "tool");
  program(root.path() / "npm" / "bin", "npm-only");
  // Without with_npm the program is not found, although its folder exists and the prefix is set.
  EXPECT_FALSE(search_paths::SearchPaths::builder().resolve("npm-only"));
  EXPECT_EQ(*search_paths::SearchPaths::builder().with_npm().resolve("npm-only"), root.path() / "npm" / "bin" / "npm-only");
  EXPECT_EQ(search_paths::SearchPaths::builder().resolve("nosuchtool").error().message(),
            "could not resolve command 'nosuchtool': file does not exist");
}

TEST(SearchPaths, AnEntryThatCannotBeWrittenFailsPathAndResolve) {
  // A colon separates the entries of PATH, so a folder name containing one would be read as two
  // folders.
  scoped_env::ScopedEnv list("TOVAN_SEARCH_PATHS", R"(["/opt/a:b"])");
  EXPECT_EQ(search_paths::SearchPaths::builder().path().error().message(), "path segment contains `:`");
  // The whole lookup fails on the bad entry, even for a common command that PATH might provide.
  EXPECT_EQ(search_paths::SearchPaths::builder().resolve("sh").error().message(), "path segment contains `:`");
  // Not a list: nothing configured, and nothing reported.
  scoped_env::ScopedEnv bare("TOVAN_SEARCH_PATHS", "/opt/tools");
  // The one folder left is .local/bin in the home folder. The text has no JSON brackets, so it
  // adds none.
  EXPECT_EQ(search_paths::SearchPaths::builder().paths().size(), 1u);
}

}  // namespace
}  // namespace tovan::provider_registry
