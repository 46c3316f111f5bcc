// Building the apps extension: its folder is made and the clock app written once; a
// clock that cannot be written does not keep the extension from serving.
#include "tovan/platform_extensions/apps_extension.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <tovan/os/temp_file.hpp>

namespace tovan::platform_extensions {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AppsExtensionBuild, MakesTheFolderAndWritesTheClockOnlyWhenItIsMissing) {
  auto tmp = os::TempFolder::create().value();
  const fs::path folder = tmp.path() / "data" / "apps";
  ASSERT_TRUE(AppsExtension::create({}, folder));
  const std::string written = read(folder / "clock.html");
  EXPECT_NE(written.find("Swiss Railway Clock"), std::string::npos);
  std::ofstream(folder / "clock.html", std::ios::binary) << "edited";
  ASSERT_TRUE(AppsExtension::create({}, folder));
  EXPECT_EQ(read(folder / "clock.html"), "edited");
}

TEST(AppsExtensionBuild, AClockThatCannotBeWrittenIsPassedOver) {
  auto tmp = os::TempFolder::create().value();
  const fs::path folder = tmp.path() / "apps";
  fs::create_directories(folder);
  // A link below a plain file: the clock counts as absent, and writing it fails.
  std::ofstream(tmp.path() / "plain", std::ios::binary) << "x";
  fs::create_symlink(tmp.path() / "plain" / "clock.html", folder / "clock.html");
  auto built = AppsExtension::create({}, folder);
  EXPECT_TRUE(built) << built.error();
  EXPECT_EQ(read(tmp.path() / "plain"), "x");
}

}  // namespace
}  // namespace tovan::platform_extensions
