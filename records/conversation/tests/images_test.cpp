/*
 * Exercises image detection and loading against real files in a temporary directory.
 * detect_image_path finds a path inside free text, is_image_file judges a file by its leading
 * bytes, and load_image_file returns base64 data with a type taken from the extension. The fixture
 * makes a directory for each test, write fills it, and teardown removes it with all it holds.
 */
#include "tovan/conversation/images.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "tovan/base/base64.hpp"

namespace tovan::conversation {
namespace {

namespace fs = std::filesystem;

class ImagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("tovan-images-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  fs::path dir_;
};

TEST_F(ImagesTest, DetectsPathsInText) {
  const std::string a = write("a.png", png);
  write("my pic.png", png);
  write("b.PNG", png);
  fs::create_directories(dir_ / "folder.png");
  const std::string d = dir_.string();
  EXPECT_EQ(detect_image_path("see " + a + " please"), a);
  EXPECT_EQ(detect_image_path(a), a);
  // The path needs a clear boundary on both sides: a full stop after .png makes it no match, as
  // does the letter x before the leading slash below.
  EXPECT_FALSE(detect_image_path("see " + a + "."));
  EXPECT_EQ(detect_image_path("look at '" + d + "/b.PNG'"), d + "/b.PNG");
  EXPECT_EQ(detect_image_path("see " + d + "/my\\ pic.png now"), d + "/my pic.png");
  EXPECT_EQ(detect_image_path("see " + d + "/my pic.png now"), d + "/my pic.png");
  EXPECT_FALSE(detect_image_path("x" + a));
  EXPECT_FALSE(detect_image_path("see C:\\img\\a.png"));
  EXPECT_FALSE(detect_image_path("dir " + d + "/folder.png"));
  EXPECT_FALSE(detect_image_path("missing /nonexistent/zz.png"));
  EXPECT_EQ(detect_image_path("\xE2\x80\x9C" + a + "\xE2\x80\x9D"), a);
}

// A named pipe would block the open until a writer came; only regular files are looked at.
TEST_F(ImagesTest, NamedPipeIsNoImage) {
  const fs::path pipe = dir_ / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(is_image_file(pipe));
  EXPECT_FALSE(detect_image_path("see " + pipe.string()));
}

TEST_F(ImagesTest, SignaturesAndLoading) {
  const std::string three = write("three.jpg", "\xFF\xD8\xFF");
  EXPECT_TRUE(is_image_file(three));
  EXPECT_EQ(load_image_file(three).error().message, "File is not a valid image");

  // The extension decides the type, so GIF bytes in a .png file load as image/png.
  const std::string gif_as_png = write("g.png", "GIF89a....");
  auto loaded = load_image_file(gif_as_png);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->mime_type, "image/png");
  EXPECT_EQ(loaded->data, base64_encode(std::string("GIF89a....")));

  auto jpeg = load_image_file(write("photo.JPEG", "\xFF\xD8\xFF\xE0xxxx"));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->mime_type, "image/jpeg");
  EXPECT_EQ(load_image_file(write("photo.gif", "GIF89a")).error().message, "Unsupported image format");
  EXPECT_EQ(load_image_file(write("photo", "GIF89a")).error().message, "Unknown image format");
  EXPECT_EQ(load_image_file(dir_ / "none.png").error().message, "Failed to read image file: No such file or directory");

  std::string limit(kImageSizeLimit, 'x');
  // The 12 bytes of png overwrite the start without changing the length, so this file is exactly
  // at the limit and one more byte exceeds it.
  limit.replace(0, png.size(), png);
  EXPECT_TRUE(load_image_file(write("limit.png", limit)));
  EXPECT_EQ(load_image_file(write("over.png", limit + "x")).error().message, "Image file exceeds the 20 MiB limit");
}

}  // namespace
}  // namespace tovan::conversation
