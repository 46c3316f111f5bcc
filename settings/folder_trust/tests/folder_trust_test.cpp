/*
 * Exercises the fingerprint, the stored answers and the user-facing texts of folder trust. The
 * fixture gives each test its own temporary folder, holding a working folder two levels down and a
 * separate configuration folder, so that checks and recorded answers go through a real
 * config.yaml. The store tests either record answers through the library and check again, or write
 * the YAML by hand and look at the resulting standing.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <tovan/config/config.hpp>
#include <tovan/folder_trust/folder_trust.hpp>
#include <tovan/folder_trust/trust_texts.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::folder_trust {
namespace {

namespace fs = std::filesystem;

const std::vector<FolderCommand> kHook{{"plugin evil, SessionStart hook", "sh ./evil.sh"}};

// The order and repeats of the list must not matter, while a change to any origin or command must.
TEST(FolderTrustFingerprint, FollowsTheSetNotTheList) {
  const FolderCommand a{"plugin p, Stop hook", "make lint"};
  const FolderCommand b{"plugin p, MCP server p:s", "node s.js"};
  EXPECT_EQ(fingerprint({a, b}), fingerprint({b, a, b}));
  // SHA-256 yields 32 bytes, each written as two hex digits.
  EXPECT_EQ(fingerprint({a}).size(), 64u);
  EXPECT_EQ(fingerprint({}), "");
  const std::vector<std::vector<FolderCommand>> others{
      {},
      {a},
      {{"plugin p, Stop hook", "make lint2"}},
      {{"plugin q, Stop hook", "make lint"}},
      // The same characters split another way between origin and command.
      {{"plugin p, Stop hookm", "ake lint"}},
      {a, {"plugin p, MCP server p:s", "node s.js --evil"}},
  };
  // Each insert must be new, so the sets are compared with {a, b} and with one another.
  std::set<std::string> seen{fingerprint({a, b})};
  for (const auto& set : others) EXPECT_TRUE(seen.insert(fingerprint(set)).second) << set.size();
}

// The temporary folder is made in SetUp rather than a constructor, because ASSERT_TRUE needs a
// function it can return from.
class FolderTrustStore : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = os::TempFolder::create();
    ASSERT_TRUE(made);
    temp_ = std::make_unique<os::TempFolder>(std::move(*made));
    work_ = temp_->path() / "src" / "clone";
    fs::create_directories(work_);
    fs::create_directories(temp_->path() / "cfg");
  }

  std::unique_ptr<config::Config> config_with(const std::string& yaml) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // configuration is opened. Each call overwrites the earlier file.
    std::ofstream(temp_->path() / "cfg" / "config.yaml") << yaml;
    return config::Config::for_folder(temp_->path() / "cfg", env_);
  }

  // Goes through folder_key, as the temporary folder may itself lie behind a link and a raw path
  // would then miss the stored key.
  std::string key(const fs::path& p) const { return folder_key(p).string(); }

  std::unique_ptr<os::TempFolder> temp_;
  fs::path work_;
  os::MapEnvironment env_{{"HOME", "/nonexistent"}};
};

TEST_F(FolderTrustStore, AnAnswerHoldsForTheCommandsItWasGivenFor) {
  auto config = config_with("");
  auto first = check_folder(work_, kHook, *config);
  EXPECT_EQ(first.standing, Standing::Unanswered);
  EXPECT_FALSE(first.allowed());
  EXPECT_TRUE(first.needs_answer());
  // A folder that starts nothing needs no answer.
  EXPECT_TRUE(check_folder(work_, {}, *config).allowed());

  ASSERT_TRUE(remember(first, true, *config));
  // The trailing "." resolves to the same key, so the answer is found under another spelling of
  // the path.
  EXPECT_EQ(check_folder(work_ / ".", kHook, *config).standing, Standing::Trusted);
  auto more = kHook;
  more.push_back({"plugin evil, MCP server evil:s", "node s.js"});
  auto changed = check_folder(work_, more, *config);
  EXPECT_EQ(changed.standing, Standing::Changed);
  EXPECT_TRUE(changed.needs_answer());

  // This replaces the earlier yes, as a folder keeps one answer. That is why the original hook,
  // trusted a moment ago, ends up unanswered below.
  ASSERT_TRUE(remember(changed, false, *config));
  auto refused = check_folder(work_, more, *config);
  EXPECT_EQ(refused.standing, Standing::Refused);
  EXPECT_FALSE(refused.allowed());
  EXPECT_FALSE(refused.needs_answer());
  // A no to other commands is no answer to these.
  EXPECT_EQ(check_folder(work_, kHook, *config).standing, Standing::Unanswered);

  // The answer is kept in the user's file, with the other settings left alone.
  auto stored = config->get_param<config::YamlValue>(std::string(kSettingKey));
  ASSERT_TRUE(stored);
  const auto* entry = stored->as_mapping()->find(key(work_));
  ASSERT_NE(entry, nullptr);
  // The folder's single entry now holds the no and the fingerprint of the larger set.
  EXPECT_EQ(*entry->as_mapping()->find("trusted")->as_bool(), false);
  EXPECT_EQ(*entry->as_mapping()->find("commands")->as_string(), refused.fingerprint);
}

TEST_F(FolderTrustStore, WrittenEntriesAndTreeWideAnswers) {
  struct Case {
    std::string yaml;
    Standing standing;
  };
  const std::string here = key(work_);
  const std::string parent = key(work_.parent_path());
  // Shares the text prefix "clone" with the working folder, which shows that parents are matched
  // by whole path components and not by leading characters.
  const std::string sibling = key(temp_->path() / "src" / "clone2");
  // The last three have a wrong shape at different depths: a trusted value that is no boolean, an
  // entry that is no mapping, and a setting that is a list. Each counts as no answer.
  const Case cases[] = {
      {"trusted_folders:\n  '" + parent + "': {trusted: true}\n", Standing::Trusted},
      {"trusted_folders:\n  '" + here + "': {trusted: true}\n", Standing::Trusted},
      {"trusted_folders:\n  '" + here + "': {trusted: false}\n", Standing::Refused},
      // A fingerprinted yes names that folder's own commands, not those of the folders below.
      {"trusted_folders:\n  '" + parent + "': {trusted: true, commands: " + fingerprint(kHook) + "}\n",
       Standing::Unanswered},
      {"trusted_folders:\n  '" + sibling + "': {trusted: true}\n", Standing::Unanswered},
      {"trusted_folders:\n  '" + here + "': {trusted: yes-please}\n", Standing::Unanswered},
      {"trusted_folders:\n  '" + here + "': true\n", Standing::Unanswered},
      {"trusted_folders: [1, 2]\n", Standing::Unanswered},
  };
  for (const Case& c : cases) {
    auto config = config_with(c.yaml);
    EXPECT_EQ(check_folder(work_, kHook, *config).standing, c.standing) << c.yaml;
  }
}

TEST_F(FolderTrustStore, TextsNameTheFolderTheCommandsAndTheWayToTrust) {
  auto config = config_with("");
  // The literal is split because \x07b would be read as one hex escape.
  const fs::path odd = temp_->path() / "a\x1b]0;x\x07" "b";
  fs::create_directories(odd);
  // The command holds an escape character and U+009B, a C1 control encoded as two bytes in UTF-8.
  auto check = check_folder(odd, {{"plugin e, Stop hook", "printf '\x1b[2J'\xc2\x9b"}}, *config);
  const std::string notice = untrusted_notice(check);
  // The raw controls must be gone from both texts, or a terminal could act on them instead of
  // showing them.
  for (const std::string& text : {notice, trust_preamble(check)}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
  }
  const std::string shown = visible(check.folder.native());
  // The escape character shows as \e and the bell as ^G.
  EXPECT_NE(shown.find("a\\e]0;x^Gb"), std::string::npos) << shown;
  EXPECT_EQ(notice, "Not starting the command of folder " + shown +
                        " (its plugins' hooks and MCP servers): the folder is not trusted. Trust it with `tovan plugin trust " +
                        shown + "` or the trusted_folders setting.");
  EXPECT_EQ(trust_preamble(check), "Folder " + shown + " would start these commands:\n"
                                   "  plugin e, Stop hook: \"printf '\\e[2J'\\u009b\"\n"
                                   "Trust only a folder whose contents you know.\n");

  std::vector<std::string> reported;
  set_notice_reporter([&](const std::string& text) { reported.push_back(text); });
  report_untrusted(check);
  report_untrusted(check);
  // Same folder but another command set, hence another fingerprint: three reports give two
  // notices.
  auto other = check_folder(odd, kHook, *config);
  report_untrusted(other);
  // Cleared before the assertion that may return early, as the process-wide reporter holds a
  // reference to the local vector.
  set_notice_reporter(nullptr);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], notice);
}

}  // namespace
}  // namespace tovan::folder_trust
