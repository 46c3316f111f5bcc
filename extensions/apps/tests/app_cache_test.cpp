/*
 * Runs AppCache against a real folder under the system's temporary directory and checks listing,
 * storing and deleting, partly through the results and partly through the files left on disk. The
 * fixture gives a test its own root and removes it afterwards. Files are also written by hand, to
 * stand for edited, broken or unrelated content.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <tovan/apps/app_cache.hpp>
#include <tovan/log_capture/log_capture.hpp>

namespace tovan::apps {
namespace {

namespace fs = std::filesystem;

struct AppCacheTest : ::testing::Test {
  void SetUp() override {
    // The process id and the test's name keep parallel runs out of each other's folders. A
    // leftover folder of the same name is cleared before the test starts.
    root = fs::temp_directory_path() / ("tovan-apps-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }
  static TovanApp app(std::string name, std::vector<std::string> servers) {
    TovanApp a;
    // The URI has to be built before the next line moves name away.
    a.uri = "ui://x/" + name;
    a.name = std::move(name);
    a.text = "<p>";
    a.mcp_servers = std::move(servers);
    return a;
  }
  // The temporary stream closes at the end of the statement, so the text is on disk when the call
  // returns.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path root;
};

TEST_F(AppCacheTest, ListsTheBuiltInClockEvenWhenItsFileWasEdited) {
  AppCache cache(root / "cache");
  auto clock_file = cache.default_app_path("ui://apps/clock");
  ASSERT_TRUE(fs::exists(clock_file));
  // Pins the literal key: if the hash input or the format changed, delete_app would no longer find
  // files stored under the old names.
  EXPECT_EQ(AppCache::cache_key("apps", "ui://apps/clock"), "apps_d30ed0daf9007346566e54f46cd346e138cc959e5bc14be3972a058a24274fb1");
  EXPECT_EQ(clock_file.filename(), "apps_d30ed0daf9007346566e54f46cd346e138cc959e5bc14be3972a058a24274fb1.json");
  write(clock_file, R"({"uri":"ui://apps/clock","name":"clock","mimeType":"m","description":"edited","mcpServers":["apps"]})");
  auto listed = cache.list_apps();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].description, "Swiss Railway Clock");
  // A missing folder lists the built-in app alone.
  AppCache gone(root / "cache");
  // The folder goes only after construction, because the constructor creates it and writes the
  // clock.
  fs::remove_all(root / "cache");
  auto empty = gone.list_apps();
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ((*empty)[0].uri, "ui://apps/clock");
}

TEST_F(AppCacheTest, StoresOnceForEachServerAndSkipsWhatItCannotRead) {
  AppCache cache(root / "cache");
  ASSERT_TRUE(cache.store_app(app("two", {"s1", "s2"})).has_value());
  ASSERT_TRUE(cache.store_app(app("none", {})).has_value());
  write(root / "cache" / "broken.json", "{");
  write(root / "cache" / "notes.txt", "x");
  write(root / "cache" / ".json", "x");
  // E9 opens a three-byte UTF-8 sequence, but a plain quote follows it, so the text is invalid
  // although its JSON structure is complete.
  write(root / "cache" / "latin1.json", "{\"uri\":\"u\",\"name\":\"caf\xE9\",\"mimeType\":\"m\"}");
  // Takes the lines logged so far, so that the counts below belong to list_apps.
  log_capture::LogCapture::get().take();
  auto listed = cache.list_apps();
  ASSERT_TRUE(listed.has_value());
  int twos = 0;
  for (const auto& a : *listed) twos += a.name == "two";
  EXPECT_EQ(twos, 2);
  // Two copies of "two" plus the clock. "none" had no server and so no file, and the four files
  // written by hand add nothing.
  EXPECT_EQ(listed->size(), 3u);
  int warnings = 0;
  int unreadable = 0;
  for (const auto& line : log_capture::LogCapture::get().take()) {
    if (line.find("Failed to parse cached app from") != std::string::npos) {
      ++warnings;
      EXPECT_NE(line.find("broken.json"), std::string::npos) << line;
    }
    // Bytes that are no UTF-8 make a file unreadable rather than unparsable.
    if (line.find("Failed to read cached app from") != std::string::npos) {
      ++unreadable;
      EXPECT_NE(line.find("latin1.json: stream did not contain valid UTF-8"), std::string::npos) << line;
    }
  }
  // notes.txt and .json fail the name check before they are read, so they cause no warning.
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(unreadable, 1);

  // The clock under "apps" is never stored, its other servers are.
  auto clock = app("clock", {"apps", "other"});
  clock.uri = "ui://apps/clock";
  ASSERT_TRUE(cache.store_app(clock).has_value());
  EXPECT_TRUE(fs::exists(root / "cache" / (AppCache::cache_key("other", "ui://apps/clock") + ".json")));
}

TEST_F(AppCacheTest, DeletesOneAppOrAnExtensionsApps) {
  AppCache cache(root / "cache");
  ASSERT_TRUE(cache.store_app(app("a", {"s1", "s2"})).has_value());
  ASSERT_TRUE(cache.store_app(app("b", {"s2"})).has_value());

  auto bundled = cache.delete_app("apps", "ui://apps/clock");
  ASSERT_FALSE(bundled.has_value());
  EXPECT_EQ(bundled.error().message, "Cannot delete bundled default app");
  EXPECT_EQ(bundled.error().code, std::errc::permission_denied);
  // "b" was stored for s2 alone, so the s1 key has no file even though the app exists.
  auto missing = cache.delete_app("s1", "ui://x/b");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "App not found in cache: s1::ui://x/b");

  ASSERT_TRUE(cache.delete_app("s1", "ui://x/a").has_value());
  // Both remaining files name s2; the apps extension's clock stays.
  auto removed = cache.delete_extension_apps("s2");
  ASSERT_TRUE(removed.has_value());
  // These are the s2 copies of "a" and "b". The copy of "a" still lists s1 as well, since deleting
  // its s1 file did not rewrite it.
  EXPECT_EQ(*removed, 2u);
  // The clock's file does name "apps", but the method passes over it without counting it.
  EXPECT_EQ(*cache.delete_extension_apps("apps"), 0u);
  EXPECT_TRUE(fs::exists(cache.default_app_path("ui://apps/clock")));
}

}  // namespace
}  // namespace tovan::apps
