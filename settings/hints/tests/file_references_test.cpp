#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tovan/hints/file_references.hpp>

namespace tovan::hints {
namespace {

std::vector<std::string> refs(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& r : find_file_references(text)) {
    EXPECT_EQ(text[r.begin], '@');
    EXPECT_EQ(text.substr(r.begin + 1, r.end - r.begin - 1), r.text);
    out.emplace_back(r.text);
  }
  return out;
}

using List = std::vector<std::string>;

TEST(FileReferences, FormsAndPositions) {
  struct Case {
    const char* text;
    List expected;
  };
  const Case cases[] = {
      {"See @docs/guide.md.", {"docs/guide.md"}},   // the sentence's "." stays outside
      {"x@docs/a.md", {}},                           // no white space before "@"
      {"@notes", {}},                                // no dot, no slash, lower-case
      {"@README and @Makefile", {"README", "Makefile"}},
      {"first\n@later.md", {"later.md"}},            // a line break is white space
      {"@a.tar.gz!", {"a.tar.gz"}},                  // extensions run on
      {"@a.b-c", {"a.b"}},                           // the last extension start wins
      {"@src/", {"src/"}},                           // third form: any "/" or "."
      {"@.md", {".md"}},                             // the first form needs a name first
      {"@Foo-bar.x/y", {"Foo-bar.x"}},               // first form over the second
      {"@@a.md", {}},
      {"\xc2\xa0@nbsp.md", {"nbsp.md"}},             // Unicode white space counts
      {"\xe3\x80\x80@ideo.md and \xc3\xa9@no.md", {"ideo.md"}},
      {"@a.md@b.md @c.md", {"a.md", "c.md"}},
      {"@", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refs(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tovan::hints
