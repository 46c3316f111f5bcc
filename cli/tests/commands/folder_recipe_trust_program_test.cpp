// A cloned folder's recipe with a stdio extension and a retry check, through the built
// program: `tovan run --recipe NAME` starts neither in an untrusted folder and refuses the
// run, `tovan plugin trust` lists and allows both, and a changed command holds them back
// again, also when its path is typed. The same recipe from the user's library, or typed as
// a path outside the folder's recipe folders, runs as before.
#include <fstream>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

class FolderRecipeTrust : public ProgramTest {
protected:
  FolderRecipeTrust() : clone(root() / "clone") {
    server.handle(chat_handler(text_answer("All fine.")));
    fs::create_directories(clone / ".agents" / "recipes");
  }

  std::map<std::string, std::string> env() { return openai_env(server.url(), {{"NO_COLOR", "1"}}); }

  fs::path extension_mark() const { return root() / "extension-ran"; }
  fs::path check_mark() const { return root() / "check-ran"; }
  std::string key() const { return fs::weakly_canonical(clone).string(); }

  // A recipe whose extension and retry check each leave a mark when they start.
  void write_recipe(const fs::path& file, const std::string& check_word = "touch") {
    fs::create_directories(file.parent_path());
    const std::string launch =
        "touch '" + extension_mark().string() + "'; exec '" + program_under_test::path() + "' mcp tutorial";
    std::ofstream(file) << "title: Daily\ndescription: d\nprompt: do it\n"
                        << "extensions:\n  - type: stdio\n    name: guide\n    description: g\n    cmd: /bin/sh\n"
                        << "    args: ['-c', \"" << launch << "\"]\n"
                        << "retry:\n  max_retries: 1\n  checks:\n    - type: shell\n      command: \"" << check_word
                        << " '" << check_mark().string() << "'\"\n";
  }

  bool both_ran() const { return fs::exists(extension_mark()) && fs::exists(check_mark()); }
  void clear_marks() {
    fs::remove(extension_mark());
    fs::remove(check_mark());
  }

  fs::path clone;
  loopback::Server server;
};

TEST_F(FolderRecipeTrust, FolderRecipeWaitsForTrustAndAgainAfterAChange) {
  write_recipe(clone / ".agents" / "recipes" / "daily.yaml");
  auto r = tovan_in(clone, {"run", "-q", "--recipe", "daily"}, env());
  EXPECT_NE(r.status.code, 0) << r.stderr_text;
  EXPECT_FALSE(fs::exists(extension_mark())) << r.stderr_text;
  EXPECT_FALSE(fs::exists(check_mark())) << r.stderr_text;
  const std::string notice = "Not starting the 2 commands of folder \"" + key() + "\" (recipe \".agents/recipes/daily.yaml\", extension \"guide\"; recipe \".agents/recipes/daily.yaml\", retry check): the folder is not trusted.";
  EXPECT_NE(r.stderr_text.find(notice), std::string::npos) << r.stderr_text;
  EXPECT_EQ(r.stderr_text.find(notice), r.stderr_text.rfind(notice)) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("Failed to run recipe"), std::string::npos) << r.stderr_text;

  auto trusted = tovan_in(clone, {"plugin", "trust"}, env());
  ASSERT_EQ(trusted.status.code, 0) << trusted.stderr_text;
  EXPECT_NE(trusted.stdout_text.find("  recipe \".agents/recipes/daily.yaml\", extension \"guide\": \"/bin/sh -c "),
            std::string::npos)
      << trusted.stdout_text;
  EXPECT_NE(trusted.stdout_text.find("  recipe \".agents/recipes/daily.yaml\", retry check: \"touch "), std::string::npos)
      << trusted.stdout_text;

  auto again = tovan_in(clone, {"run", "-q", "--recipe", "daily"}, env());
  EXPECT_EQ(again.status.code, 0) << again.stderr_text;
  EXPECT_TRUE(both_ran()) << again.stderr_text;
  EXPECT_EQ(again.stderr_text.find("Not starting"), std::string::npos) << again.stderr_text;

  // Another check command is another command set.
  clear_marks();
  write_recipe(clone / ".agents" / "recipes" / "daily.yaml", "touch -c");
  auto changed = tovan_in(clone, {"run", "-q", "--recipe", "daily"}, env());
  EXPECT_NE(changed.status.code, 0) << changed.stderr_text;
  EXPECT_FALSE(fs::exists(extension_mark())) << changed.stderr_text;
  EXPECT_NE(changed.stderr_text.find("they changed since the folder was trusted"), std::string::npos)
      << changed.stderr_text;
}

TEST_F(FolderRecipeTrust, UserLibraryRecipeAndTypedPathRunInAnUntrustedFolder) {
  // The user's own library: its recipe is the user's even when run from a clone.
  write_recipe(root() / "config" / "recipes" / "mine.yaml");
  auto own = tovan_in(clone, {"run", "-q", "--recipe", "mine"}, env());
  EXPECT_EQ(own.status.code, 0) << own.stderr_text;
  EXPECT_TRUE(both_ran()) << own.stderr_text;
  EXPECT_EQ(own.stderr_text.find("Not starting"), std::string::npos) << own.stderr_text;

  // A path typed on the command line is the user's choice of file.
  clear_marks();
  write_recipe(clone / "tasks" / "daily.yaml");
  auto typed = tovan_in(clone, {"run", "-q", "--recipe", "tasks/daily.yaml"}, env());
  EXPECT_EQ(typed.status.code, 0) << typed.stderr_text;
  EXPECT_TRUE(both_ran()) << typed.stderr_text;
}

// The folder's notice lists every recipe in its recipe folders as held back, so typing the
// path of one does not start its commands either.
TEST_F(FolderRecipeTrust, ATypedPathIntoTheFoldersRecipesWaitsForTrust) {
  for (const std::string typed : {"daily.yaml", ".agents/recipes/daily.yaml"}) {
    SCOPED_TRACE(typed);
    fs::remove_all(clone);
    fs::create_directories(clone);
    clear_marks();
    write_recipe(clone / typed);
    auto r = tovan_in(clone, {"run", "-q", "--recipe", typed}, env());
    EXPECT_NE(r.status.code, 0) << r.stderr_text;
    EXPECT_FALSE(fs::exists(extension_mark())) << r.stderr_text;
    EXPECT_FALSE(fs::exists(check_mark())) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("Not starting the 2 commands of folder"), std::string::npos) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("Failed to run recipe"), std::string::npos) << r.stderr_text;

    ASSERT_EQ(tovan_in(clone, {"plugin", "trust"}, env()).status.code, 0);
    auto trusted = tovan_in(clone, {"run", "-q", "--recipe", typed}, env());
    EXPECT_EQ(trusted.status.code, 0) << trusted.stderr_text;
    EXPECT_TRUE(both_ran()) << trusted.stderr_text;
  }
}

}  // namespace
}  // namespace tovan::cli::testing
