// `tovan validate-extensions` on bundled-extensions.json files written by the tests.
#include <fstream>

#include "program_fixture.hpp"

namespace tovan::cli::testing {
namespace {

class ValidateExtensionsProgram : public ProgramTest {
protected:
  os::ProcessOutput validate(std::string_view text) {
    const auto file = root() / "bundled-extensions.json";
    std::ofstream(file, std::ios::binary) << text;
    return tovan({"validate-extensions", file.string()});
  }
};

constexpr const char* kStdio =
    R"({"id":"dev","name":"developer","type":"stdio","cmd":"dev-server","args":[],"description":"d","enabled":true})";
constexpr const char* kBuiltin = R"({"id":"mem","name":"memory","type":"builtin","description":"m"})";

TEST_F(ValidateExtensionsProgram, ValidEntriesAreCountedOnStandardOutput) {
  auto two = validate(std::string("[") + kStdio + "," + kBuiltin + "]");
  EXPECT_EQ(two.status.code, 0) << two.stderr_text;
  EXPECT_EQ(two.stdout_text, "\u2713 All 2 extensions validated successfully.\n");
  EXPECT_EQ(two.stderr_text, "");
  auto none = validate(" [ ] ");
  EXPECT_EQ(none.status.code, 0) << none.stderr_text;
  EXPECT_EQ(none.stdout_text, "\u2713 All 0 extensions validated successfully.\n");
}

TEST_F(ValidateExtensionsProgram, EachFaultyEntryGetsOneLine) {
  struct Case {
    std::string entry;
    std::string line;
  };
  const Case cases[] = {
      {R"("just text")", "[0] unknown (id=unknown): missing required metadata fields: invalid type: string \"just "
                         "text\", expected struct BundledExtensionEntry"},
      {R"({"id":"a","name":"A"})", "[0] A (id=a): missing required metadata fields: missing field `type`"},
      {R"({"name":7,"type":"stdio"})", "[0] unknown (id=unknown): missing required metadata fields: "},
      {R"({"id":"h","name":"H","type":"streamable_http","url":"http://x"})",
       "[0] H (id=h): has \"url\" field but streamable_http expects \"uri\" \u2014 did you mean \"uri\"?"},
      {R"({"id":"s","name":"S","type":"stdio"})", "[0] S (id=s): stdio extension is missing required \"cmd\" field"},
      {R"(["s","S","stdio"])", "[0] S (id=s): stdio extension is missing required \"cmd\" field"},
  };
  for (const auto& c : cases) {
    auto out = validate(std::string("[") + c.entry + "," + kBuiltin + "]");
    EXPECT_EQ(out.status.code, 1) << c.entry;
    EXPECT_EQ(out.stdout_text, "") << c.entry;
    EXPECT_TRUE(out.stderr_text.starts_with("\u2717 Found 1 error(s) in 2 extensions:\n\n  " + c.line))
        << c.entry << "\n" << out.stderr_text;
    EXPECT_TRUE(out.stderr_text.ends_with("\n")) << c.entry;
    EXPECT_EQ(std::count(out.stderr_text.begin(), out.stderr_text.end(), '\n'), 3) << out.stderr_text;
  }

  // A stdio entry with a null "cmd" passes the presence check and meets the configuration's own decoder.
  auto null_cmd = validate(std::string(R"([{"id":"s","name":"S","type":"stdio","cmd":null},)") + kStdio + "]");
  EXPECT_EQ(null_cmd.status.code, 1);
  EXPECT_TRUE(null_cmd.stderr_text.starts_with("\u2717 Found 1 error(s) in 2 extensions:\n\n  [0] S (id=s): "))
      << null_cmd.stderr_text;
  EXPECT_EQ(null_cmd.stderr_text.find("missing required \"cmd\""), std::string::npos) << null_cmd.stderr_text;

  // Two faulty entries of five, in array order.
  auto two = validate(std::string("[") + kStdio + R"(,{"id":"s","name":"S","type":"stdio"},)" + kBuiltin +
                      R"(,"x",)" + kBuiltin + "]");
  EXPECT_EQ(two.status.code, 1);
  EXPECT_TRUE(two.stderr_text.starts_with("\u2717 Found 2 error(s) in 5 extensions:\n\n  [1] S (id=s): stdio "))
      << two.stderr_text;
  EXPECT_NE(two.stderr_text.find("\n  [3] unknown (id=unknown): "), std::string::npos) << two.stderr_text;
}

TEST_F(ValidateExtensionsProgram, UnreadableOrMalformedFilesFail) {
  auto missing = tovan({"validate-extensions", (root() / "nope.json").string()});
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_EQ(missing.stderr_text, "No such file or directory\n");
  // A folder opens but does not read; bytes that are no UTF-8 are refused before parsing.
  auto folder = tovan({"validate-extensions", root().string()});
  EXPECT_EQ(folder.status.code, 1);
  EXPECT_EQ(folder.stderr_text, "Is a directory\n");
  auto latin1 = validate("[\"caf\xE9\"]");
  EXPECT_EQ(latin1.status.code, 1);
  EXPECT_EQ(latin1.stderr_text, "stream did not contain valid UTF-8\n");
  auto object = validate(R"({"id":"a"})");
  EXPECT_EQ(object.status.code, 1);
  EXPECT_NE(object.stderr_text.find("line 1 column"), std::string::npos) << object.stderr_text;
  auto trailing = validate("[] x");
  EXPECT_EQ(trailing.status.code, 1);
  EXPECT_NE(trailing.stderr_text.find("trailing characters at line 1 column"), std::string::npos) << trailing.stderr_text;
}

}  // namespace
}  // namespace tovan::cli::testing
