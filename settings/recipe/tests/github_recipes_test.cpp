/*
 * Checks listing and fetching of recipes kept in a GitHub repository, with the `gh api` call
 * replaced by a table of answers. A recipe takes three kinds of request: the repository's
 * contents, a folder's contents and the recipe file, whose text arrives as Base64 inside JSON.
 * Listing passes over folders that give no recipe, while fetching one of the same folders by name
 * reports what went wrong.
 */
#include "tovan/recipe/github_recipes.hpp"

#include <map>

#include <gtest/gtest.h>

namespace tovan::recipe {
namespace {

// Answers `gh api <path>` from a table; a path not in it exits with status 1.
struct FakeGh {
  std::map<std::string, std::string> answers;
  // Paths in the order they were requested, including those that failed.
  std::vector<std::string> asked;
  // When false the call itself fails, as if the program could not be started, which is a different
  // case from an exit status other than 0.
  bool startable = true;

  GhApi api() {
    // Captures this, so the FakeGh must outlive the returned function; in return, answers added
    // later are seen by functions made earlier.
    return [this](const std::string& path) -> tovan::Result<os::ProcessOutput> {
      asked.push_back(path);
      if (!startable) return tovan::fail("No such file or directory");
      os::ProcessOutput out;
      auto it = answers.find(path);
      if (it == answers.end()) {
        out.status.code = 1;
        // The last byte is not valid UTF-8, to see how such error output reaches the message.
        out.stderr_text = "HTTP 404\xff";
      } else {
        out.status.code = 0;
        out.stdout_text = it->second;
      }
      return out;
    };
  }
};


TEST(GithubRecipes, ListsTheFoldersThatHoldARecipe) {
  FakeGh gh;
  // The listing mixes in a file, a bare string and a trailing blank, none of which may break it.
  gh.answers["repos/o/r/contents"] =
      R"([{"name":"README.md","type":"file"},{"name":"a","type":"dir"},{"name":"b","type":"dir"},"x",{"name":"c","type":"dir"}] )";
  gh.answers["repos/o/r/contents/a"] = R"([{"name":"recipe.json"},{"name":"recipe.yaml"}])";
  // The doubled backslash leaves \n as a JSON escape, so the Base64 text holds a line feed once
  // the JSON is read. The recipe.yaml of the same folder has no answer, so success shows that
  // recipe.json was used.
  gh.answers["repos/o/r/contents/a/recipe.json"] = std::string(R"({"content":")") + "dGl0bGU6IFQKZGVz\\nY3JpcHRpb246IEQK" + "\"}";
  gh.answers["repos/o/r/contents/b"] = R"([{"name":"notes.md"}])";
  gh.answers["repos/o/r/contents/c"] = R"([{"name":"recipe.yaml"}])";
  gh.answers["repos/o/r/contents/c/recipe.yaml"] = R"({"content":"!!!"})";
  auto list = list_github_recipes("o/r", gh.api());
  ASSERT_TRUE(list) << list.error().message();
  // Folder b holds no recipe file and the content in c is not Base64; both are left out without
  // failing the list.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).name, "a");
  EXPECT_EQ(list->at(0).path, "o/r/a");
  EXPECT_EQ(list->at(0).recipe.title, "T");
  for (const auto& p : gh.asked) EXPECT_EQ(p.find("README"), std::string::npos) << p;

  // Asked for by name, the folders that the listing left out give their own errors.
  EXPECT_EQ(fetch_github_recipe("o/r", "b", gh.api()).error().message(), "No recipe file found in directory: b");
  EXPECT_TRUE(fetch_github_recipe("o/r", "c", gh.api())
                  .error()
                  .message()
                  .starts_with("Failed to decode base64 content: "));
  EXPECT_EQ(fetch_github_recipe("o/r", "zz", gh.api()).error().message(), "Failed to access directory: zz");
  gh.answers["repos/o/r/contents/d"] = R"([{"name":"recipe.yaml"}])";
  // A content member that is not a string is reported like a missing recipe text, not as a Base64
  // failure.
  gh.answers["repos/o/r/contents/d/recipe.yaml"] = R"({"content":5})";
  EXPECT_EQ(fetch_github_recipe("o/r", "d", gh.api()).error().message(), "Failed to get recipe content from GitHub");
  // Valid Base64 whose bytes are not UTF-8, so decoding succeeds and the conversion to text fails.
  gh.answers["repos/o/r/contents/d/recipe.yaml"] = R"({"content":"/w=="})";
  EXPECT_TRUE(fetch_github_recipe("o/r", "d", gh.api())
                  .error()
                  .message()
                  .starts_with("Failed to convert content to string: "));
}

TEST(GithubRecipes, TopLevelFailures) {
  FakeGh gh;
  // With an empty table the call exits with 1; its stray 0xFF byte comes back as U+FFFD, written
  // here as EF BF BD.
  EXPECT_EQ(list_github_recipes("o/r", gh.api()).error().message(), "GitHub API request failed: HTTP 404\xEF\xBF\xBD");
  // JSON that is no array counts as an empty repository, while text that is not JSON is an error.
  gh.answers["repos/o/r/contents"] = R"({"message":"not a list"})";
  EXPECT_TRUE(list_github_recipes("o/r", gh.api()).value().empty());
  gh.answers["repos/o/r/contents"] = "[1] x";
  EXPECT_TRUE(list_github_recipes("o/r", gh.api()).error().message().starts_with("Failed to parse GitHub API response: "));
  gh.startable = false;
  EXPECT_TRUE(list_github_recipes("o/r", gh.api())
                  .error()
                  .message()
                  .starts_with("Failed to fetch repository contents using 'gh api' command"));
}

// The content member is standard Base64 broken by line feeds; only line feeds are removed
// and the padding must be canonical.
TEST(GithubRecipes, ContentIsBase64WithLineFeedsOnly) {
  FakeGh gh;
  gh.answers["repos/o/r/contents/a"] = R"([{"name":"recipe.yaml"}])";
  // The content is pasted into JSON text unescaped, so callers must write line feeds and tabs as
  // JSON escapes.
  auto fetch_with = [&](const std::string& content) {
    gh.answers["repos/o/r/contents/a/recipe.yaml"] = R"({"content":")" + content + "\"}";
    return fetch_github_recipe("o/r", "a", gh.api());
  };
  // "title: T\ndescription: D\n#!": one "=" of padding, a line feed inside and one at the end.
  auto broken = fetch_with("dGl0\\nbGU6IFQKZGVzY3JpcHRpb246IEQKIyE=\\n");
  ASSERT_TRUE(broken) << broken.error().message();
  EXPECT_EQ(broken->recipe.description, "D");
  // The cases are padding that is too short, unused low bits that are not zero (R is 17, or
  // 010001, and its last four bits carry no data), a single character before the padding, a
  // carriage return, data after the padding, and a tab.
  for (std::string_view bad : {"YQ=", "YR==", "Y===", "YW\\r\\nJj", "YQ==YQ==", "dGl0bGU6IFQK\\tZGVz"}) {
    auto r = fetch_with(std::string(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message().starts_with("Failed to decode base64 content: ")) << bad << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace tovan::recipe
