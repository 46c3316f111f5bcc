/*
 * Checks how an editor command is split into arguments and how the editor is then run on a file.
 * Splitting honours quotes, and the file's path is added as one last argument. A command that
 * cannot be split, a program that cannot start and a non-zero exit each come back as an error with
 * its own text. The run tests start real sh processes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <tovan/os/temp_file.hpp>

#include "tovan/input/external_editor.hpp"

namespace tovan::input {
namespace {

using Words = std::vector<std::string>;

TEST(EditorArgv, SplittingRules) {
  struct Case {
    std::string_view command;
    Words words;
  };
  const Case cases[] = {
      {"code --wait", {"code", "--wait"}},
      {"\"/opt/My Editor/bin/edit\" -w", {"/opt/My Editor/bin/edit", "-w"}},
      {"'vim' -u NONE", {"vim", "-u", "NONE"}},
      // Without quotes backslashes stay as typed.
      {R"(C:\tools\edit.exe  -n)", {R"(C:\tools\edit.exe)", "-n"}},
  };
  for (const auto& c : cases) {
    auto got = editor_argv(c.command);
    ASSERT_TRUE(got) << c.command;
    EXPECT_EQ(*got, c.words) << c.command;
  }
  auto broken = editor_argv("\"vim -n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "Invalid editor command: unmatched quotes in '\"vim -n'");
  for (const char* empty : {"", "   \t"}) {
    auto none = editor_argv(empty);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "Empty editor command");
  }
}

class RunEditor : public ::testing::Test {
protected:
  // Both members are set before this body runs, and file comes after folder because it is built
  // from the folder's path.
  RunEditor() { std::ofstream(file) << "before"; }
  std::string contents() const {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  os::TempFolder folder = os::TempFolder::create().value();
  std::filesystem::path file = folder.path() / "my prompt.md";
};

TEST_F(RunEditor, ThePathIsTheLastArgumentOfItsOwn) {
  // The path holds a blank: it must arrive as one argument, not through a shell.
  ASSERT_TRUE(run_editor(R"(sh -c 'printf "%s|" "$@" > "$2"; printf edited >> "$2"' editor --wait)", file));
  // After sh -c and its script, the word editor becomes $0 and is not printed. "$@" is then --wait
  // and the path, each followed by a bar, and "$2" is the path that the script writes to.
  EXPECT_EQ(contents(), "--wait|" + file.string() + "|edited");
}

TEST_F(RunEditor, FailuresCarryTheirTexts) {
  auto failed = run_editor("sh -c 'exit 1'", file);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Editor exited with non-zero status: 1");

  auto missing = run_editor("/nonexistent/editor-program", file);
  ASSERT_FALSE(missing);
  // Looks for the system's text inside the message, since more may stand around it.
  EXPECT_NE(missing.error().display().find("No such file or directory"), std::string::npos)
      << missing.error().display();
  EXPECT_EQ(contents(), "before");
}

}  // namespace
}  // namespace tovan::input
