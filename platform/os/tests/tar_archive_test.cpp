// The tar reader on streams built here: names long and short, links and escaping paths
// passed over, damage reported.
#include "tovan/os/tar_archive.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "tovan/os/temp_file.hpp"

namespace tovan::os {
namespace {

namespace fs = std::filesystem;

// Builds one 512-byte ustar header. Each replacement is as long as the range it covers, so later
// offsets stay put; the name must fit in 100 bytes and the prefix in 155.
std::string header(std::string_view name, char type, std::size_t size, std::string_view prefix = {}) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 7, "0000644");
  // Sizes are octal text: 5 bytes become "00000000005", and the field's last byte stays NUL.
  h.replace(124, 11, fmt::format("{:011o}", size));
  h[156] = type;
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  h.replace(345, prefix.size(), prefix);
  // The checksum is defined over the header with its own field filled with spaces, so these must
  // be in place before summing. Six digits and a NUL then replace seven of them, leaving the
  // eighth.
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  h.replace(148, 7, fmt::format("{:06o}", sum) + '\0');
  return h;
}

std::string entry(std::string_view name, char type, std::string_view data = {}, std::string_view prefix = {}) {
  std::string out = header(name, type, data.size(), prefix) + std::string(data);
  // Rounds up to whole 512-byte blocks: 512 + 5 = 517 becomes 1024, while a bare header stays at
  // 512.
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

// A pax record starts with its total length, which counts its own digits. For a 120-character path
// the rest is 127 bytes; the first guess of 129 has three digits, 3 + 127 = 130, so the length
// becomes 130.
std::string pax(std::string_view path) {
  std::string record = fmt::format(" path={}\n", path);
  std::size_t len = record.size() + 2;
  if (std::to_string(len).size() + record.size() != len) ++len;
  return entry("pax", 'x', std::to_string(len) + record);
}

// Two zero blocks mark the end of an archive.
std::string end() { return std::string(1024, '\0'); }

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TarArchive, UnpacksFilesAndFoldersAndPassesOverTheRest) {
  auto folder = TempFolder::create();
  ASSERT_TRUE(folder);
  const std::string long_name(120, 'n');
  // The pax record renames the entry after it, so "short" must appear under the long name. The
  // prefix puts b.txt in deep/er, which has no folder entry of its own.
  const std::string stream = entry("sub/", '5') + entry("sub/a.txt", '0', "alpha") +
                             entry("b.txt", '0', "beta", "deep/er") + pax(long_name) + entry("short", '0', "long") +
                             entry("link", '2') + entry("../escape.txt", '0', "x") + entry("/abs.txt", '0', "x") +
                             entry("./sub/../../up.txt", '0', "x") + end();
  ASSERT_TRUE(unpack_tar(stream, folder->path()));
  EXPECT_EQ(read(folder->path() / "sub" / "a.txt"), "alpha");
  EXPECT_EQ(read(folder->path() / "deep" / "er" / "b.txt"), "beta");
  EXPECT_EQ(read(folder->path() / long_name), "long");
  EXPECT_FALSE(fs::exists(folder->path() / "link"));
  EXPECT_FALSE(fs::exists(folder->path().parent_path() / "escape.txt"));
  // An absolute name is skipped, not unpacked with its leading slash removed.
  EXPECT_FALSE(fs::exists(folder->path() / "abs.txt"));
  EXPECT_FALSE(fs::exists(folder->path().parent_path() / "up.txt"));
}

TEST(TarArchive, DamagedStreamsAreErrors) {
  std::string bad_sum = entry("a", '0', "x");
  // Changing the name after the header was summed leaves a stored checksum that is one too low.
  bad_sum[0] = 'b';
  // The header promises 600 bytes, but after the cut only 700 - 512 = 188 remain.
  std::string cut = entry("a", '0', std::string(600, 'x')).substr(0, 700);
  for (const std::string& s : {bad_sum, cut}) EXPECT_FALSE(read_tar(s)) << s.size();
  // An empty stream, even without end blocks, is a valid archive with no entries.
  auto empty = read_tar("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tovan::os
