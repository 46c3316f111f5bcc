/*
 * Checks the permission store against real files in a temporary folder: creation, lookups,
 * updates, links, failures and several writers at once. Tests often open a second store on the
 * same folder, because it has only the file to go by and so shows what really reached the disk. A
 * store already open sees foreign changes only when it writes, and several tests rely on that.
 */
#include "tovan/permission/permission_manager.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tovan/os/temp_file.hpp"

namespace tovan::permission {
namespace {

namespace fs = std::filesystem;
using L = PermissionLevel;

// A file that cannot be opened gives an empty string, not a failure.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next line runs.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

class PermissionStore : public ::testing::Test {
protected:
  void SetUp() override {
    auto f = os::TempFolder::create();
    ASSERT_TRUE(f.has_value());
    folder_.emplace(std::move(*f));
  }
  fs::path dir() const { return folder_->path(); }
  // Makes an independent store on each call, unlike instance(). A failed creation is recorded and
  // gives null, so a test must stop there before using the pointer.
  std::shared_ptr<PermissionManager> open(const fs::path& d) {
    auto m = PermissionManager::create(d);
    EXPECT_TRUE(m.has_value()) << (m ? "" : to_error(m.error()).report());
    return m ? *m : nullptr;
  }
  std::optional<os::TempFolder> folder_;
};

TEST_F(PermissionStore, StartsEmptyWithoutWritingAFile) {
  // Neither folder exists yet, so creation has to make the whole path.
  const fs::path config = dir() / "nested" / "config";
  auto store = open(config);
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::is_directory(config));
  EXPECT_EQ(store->get_permission("user", "dev__shell"), std::nullopt);
  EXPECT_FALSE(fs::exists(config / "permission.yaml"));
  EXPECT_FALSE(fs::exists(config / "permission.yaml.lock"));

  ASSERT_TRUE(store->update_permission("user", "dev__shell", L::AlwaysAllow).has_value());
  EXPECT_EQ(store->get_permission("user", "dev__shell"), L::AlwaysAllow);
  EXPECT_TRUE(fs::exists(config / "permission.yaml.lock"));
  // A new store reads what the first one wrote.
  EXPECT_EQ(open(config)->get_permission("user", "dev__shell"), L::AlwaysAllow);
}

TEST_F(PermissionStore, RefusesACorruptFileAndLeavesIt) {
  for (const char* text : {"", "user:\n  always_allow: []\n  ask_before: []\n"}) {
    write_file(dir() / "permission.yaml", text);
    auto m = PermissionManager::create(dir());
    ASSERT_FALSE(m.has_value()) << text;
    EXPECT_EQ(m.error().kind, PermissionError::Kind::Corrupt);
    EXPECT_EQ(m.error().message, "Corrupted permission config at " + (dir() / "permission.yaml").string() +
                                     ". Fix or remove the file to continue.");
    EXPECT_EQ(read_file(dir() / "permission.yaml"), text);
  }
  // The text from the last loop pass is still on disk, so the cause names the field missing there.
  EXPECT_NE(PermissionManager::create(dir()).error().cause.find("missing field `never_allow`"), std::string::npos);
}

TEST_F(PermissionStore, LookupOrderAndUpdateMoves) {
  write_file(dir() / "permission.yaml",
             "user:\n  always_allow: [both, last, a]\n  ask_before: [head, b]\n  never_allow: [both]\n");
  auto store = open(dir());
  ASSERT_TRUE(store);
  // It stands in both always_allow and never_allow, and the denial wins.
  EXPECT_EQ(store->get_permission("user", "both"), L::NeverAllow);
  EXPECT_EQ(store->get_permission("user", "head"), L::AskBefore);
  EXPECT_EQ(store->get_permission("user", "Head"), std::nullopt);  // names are case-sensitive
  EXPECT_EQ(store->get_permission("other", "head"), std::nullopt);

  // The level stays the same, but the name is taken out and appended again. Then head joins the
  // end, giving both, last, a, head, and the third update moves both to ask_before.
  ASSERT_TRUE(store->update_permission("user", "a", L::AlwaysAllow).has_value());
  ASSERT_TRUE(store->update_permission("user", "head", L::AlwaysAllow).has_value());
  ASSERT_TRUE(store->update_permission("user", "both", L::AskBefore).has_value());
  // "both" was first in always_allow: every occurrence goes, then it is appended once.
  PermissionConfig got = store->table().at("user");
  EXPECT_EQ(got, (PermissionConfig{{"last", "a", "head"}, {"b", "both"}, {}}));
  EXPECT_EQ(open(dir())->table(), store->table());
}

TEST_F(PermissionStore, SmartApproveBulkUpdate) {
  auto store = open(dir());
  ASSERT_TRUE(store->update_permission("smart_approve", "t1", L::AlwaysAllow).has_value());
  // From t1 in always_allow, ask_before grows to t2, then t2, t1, and the repeated t2 moves to the
  // end: t1, t2.
  const std::vector<std::string> names = {"t2", "t1", "t2"};
  ASSERT_TRUE(store->bulk_update_smart_approve_permissions(names).has_value());
  EXPECT_EQ(store->table().at("smart_approve"), (PermissionConfig{{}, {"t1", "t2"}, {}}));

  // An empty list still rewrites the file, picking up what others wrote.
  write_file(dir() / "permission.yaml", "user:\n  always_allow: [x]\n  ask_before: []\n  never_allow: []\n");
  ASSERT_TRUE(store->bulk_update_smart_approve_permissions({}).has_value());
  EXPECT_EQ(store->get_permission("user", "x"), L::AlwaysAllow);
  // The names learned earlier are gone: the update starts from the file, which no longer had this
  // category, and not from the table in memory.
  EXPECT_TRUE(store->table().at("smart_approve").ask_before.empty());
}

TEST_F(PermissionStore, KeepsChangesOfOtherStores) {
  auto a = open(dir());
  // Both stores load before either writes, so both begin with an empty table.
  auto b = open(dir());
  ASSERT_TRUE(b->update_permission("user", "from_b", L::NeverAllow).has_value());
  EXPECT_EQ(a->get_permission("user", "from_b"), std::nullopt);  // not reloaded until a writes
  // This update rereads the file first; writing back only its own table would wipe out from_b.
  ASSERT_TRUE(a->update_permission("user", "from_a", L::AlwaysAllow).has_value());
  EXPECT_EQ(a->get_permission("user", "from_b"), L::NeverAllow);
  EXPECT_EQ(open(dir())->get_permission("user", "from_a"), L::AlwaysAllow);
}

TEST_F(PermissionStore, RemovesAnExtensionsTools) {
  write_file(dir() / "permission.yaml",
             "user:\n  always_allow: [myext__run, myext2__run, myext_run, myext]\n  ask_before: [myext__x]\n"
             "  never_allow: []\nsmart_approve:\n  always_allow: []\n  ask_before: [myext__y]\n  never_allow: []\n");
  auto store = open(dir());
  // The name is normalized to myext, so the prefix is myext__. The other three names in
  // always_allow lack one of the underscores or carry a 2, and stay.
  ASSERT_TRUE(store->remove_extension("My Ext").has_value());
  EXPECT_EQ(store->table().at("user"), (PermissionConfig{{"myext2__run", "myext_run", "myext"}, {}, {}}));
  EXPECT_EQ(store->table().at("smart_approve"), PermissionConfig{});  // an emptied category stays
}

TEST_F(PermissionStore, WritesThroughALinkWithARelativeTarget) {
  fs::create_directories(dir() / "shared");
  // An empty map and not an empty file, which would be refused as corrupt.
  write_file(dir() / "shared" / "perm.yml", "{}\n");
  fs::create_symlink("shared/perm.yml", dir() / "permission.yaml");
  auto store = open(dir());
  ASSERT_TRUE(store->update_permission("user", "t", L::AskBefore).has_value());
  EXPECT_TRUE(fs::is_symlink(dir() / "permission.yaml"));
  // The lock takes its name and folder from the link's target: perm.yml becomes perm.yaml.lock in
  // shared.
  EXPECT_TRUE(fs::exists(dir() / "shared" / "perm.yaml.lock"));
  EXPECT_FALSE(fs::exists(dir() / "permission.yaml.lock"));
  EXPECT_NE(read_file(dir() / "shared" / "perm.yml").find("ask_before:\n    - t"), std::string::npos);
}

TEST_F(PermissionStore, AFailedUpdateLeavesTheStoreUsable) {
  auto store = open(dir());
  ASSERT_TRUE(store->update_permission("user", "kept", L::AlwaysAllow).has_value());
  const std::string before = read_file(dir() / "permission.yaml");
  // The link now points into a missing folder: the lock file cannot be opened.
  fs::remove(dir() / "permission.yaml");
  fs::create_symlink("missing/perm.yaml", dir() / "permission.yaml");
  // The link itself exists, so the path resolves to missing/perm.yaml. The lock file beside it is
  // the first thing to be opened, and its folder is not there.
  auto failed = store->update_permission("user", "new", L::AlwaysAllow);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Failed to open permission.yaml lock file");
  EXPECT_EQ(store->get_permission("user", "kept"), L::AlwaysAllow);
  EXPECT_EQ(store->get_permission("user", "new"), std::nullopt);

  // The link has to go first, or the write below would follow it into the missing folder.
  fs::remove(dir() / "permission.yaml");
  write_file(dir() / "permission.yaml", before);
  // This also shows that the failed call released the store's mutex; otherwise the update would
  // block.
  ASSERT_TRUE(store->update_permission("user", "new", L::AlwaysAllow).has_value());
  EXPECT_EQ(store->get_permission("user", "new"), L::AlwaysAllow);
  // No temporary file is left beside the target.
  for (const auto& e : fs::directory_iterator(dir())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// Processes that update different tools at the same moment lose nothing.
TEST_F(PermissionStore, ConcurrentProcessesKeepEveryChange) {
  constexpr int kChildren = 4;
  constexpr int kEach = 15;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Opened after the fork, so each child has its own store and mutex and only the file lock
      // keeps the children apart.
      auto store = PermissionManager::create(dir());
      // Leaves without running destructors or exit handlers, so a child does not tear down the
      // parent's fixture. Code 2 means the store did not open, 3 that an update failed.
      if (!store) ::_exit(2);
      for (int i = 0; i < kEach; ++i) {
        if (!(*store)->update_permission("user", "p" + std::to_string(c) + "_" + std::to_string(i), L::AskBefore)) {
          ::_exit(3);
        }
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // Waits for every child before the file is read, as an unfinished one could still be adding
  // names.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = open(dir());
  // The names p0_0 to p3_14 are all different, so 4 * 15 = 60 entries are expected, and one
  // overwritten update would leave fewer.
  EXPECT_EQ(store->table().at("user").ask_before.size(), static_cast<std::size_t>(kChildren * kEach));
}

}  // namespace
}  // namespace tovan::permission
