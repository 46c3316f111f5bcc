#include "tovan/gateway/pairing_store.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/base/json.hpp"
#include "tovan/os/environment.hpp"

namespace tovan::gateway {
namespace {

namespace fs = std::filesystem;

class PairingStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovan_pairings_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<config::Config> config(const std::string& yaml) {
    std::ofstream(dir_ / "config.yaml") << yaml;
    return config::Config::for_folder(dir_, env_);
  }
  Json stored(const config::Config& cfg) const {
    auto v = cfg.get_param<Json>("gateway_pairings");
    return v ? *v : Json(nullptr);
  }

  fs::path dir_;
  os::MapEnvironment env_;
};

const PlatformUser kAnn{"telegram", "42", "Ann"};

TEST_F(PairingStoreTest, StoredListsThatGiveAnEmptyTable) {
  for (const char* yaml : {"", "gateway_pairings: null\n", "gateway_pairings: []\n", "gateway_pairings: 7\n"}) {
    auto cfg = config(yaml);
    auto store = PairingStore::load(*cfg);
    EXPECT_TRUE(store->entries().empty()) << yaml;
    EXPECT_EQ(store->get_state(kAnn), PairingState{Unpaired{}}) << yaml;
  }
}

TEST_F(PairingStoreTest, LaterRecordTakesTheStateFirstKeepsTheName) {
  auto cfg = config(R"(gateway_pairings:
  - {platform: telegram, user_id: "42", display_name: Ann, state: {state: paired, session_id: s1, paired_at: -5}}
  - {platform: telegram, user_id: "42", display_name: Bob, state: {state: unpaired}}
  - {platform: slack, user_id: "42", state: {state: pending_code, code: ABCDEF, expires_at: 9}}
)");
  auto store = PairingStore::load(*cfg);
  EXPECT_EQ(store->get_state(kAnn), PairingState{Unpaired{}});
  EXPECT_EQ(store->get_state({"slack", "42", std::nullopt}), PairingState(PendingCode{"ABCDEF", 9}));
  ASSERT_TRUE(store->set_state({"telegram", "42", "Zed"}, Paired{"s2", 100}));
  const auto list = stored(*cfg);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& r : list) {
    if (r["platform"] == "telegram") {
      EXPECT_EQ(r, Json::parse(R"({"platform":"telegram","user_id":"42","display_name":"Ann","state":{"state":"paired","session_id":"s2","paired_at":100}})"));
    } else {
      EXPECT_EQ(r["display_name"], nullptr);
    }
  }
}

TEST_F(PairingStoreTest, UnreadableRecordsSurviveASave) {
  auto cfg = config(R"(gateway_pairings:
  - {platform: telegram, user_id: 7, state: {state: paired, session_id: s1, paired_at: 1}}
  - {platform: telegram, user_id: "8", state: paired}
  - {platform: telegram, user_id: "9", state: {state: expired}}
  - {platform: telegram, user_id: "10", state: {state: paired, session_id: s10, paired_at: 1.5}}
  - {platform: telegram, user_id: "11", state: {state: paired, session_id: s11, paired_at: 3}}
)");
  auto store = PairingStore::load(*cfg);
  EXPECT_EQ(store->entries().size(), 1u);
  EXPECT_EQ(store->get_state({"telegram", "11", {}}), PairingState(Paired{"s11", 3}));
  ASSERT_TRUE(store->set_state(kAnn, Paired{"s42", 5}));
  const auto list = stored(*cfg);
  EXPECT_EQ(list.size(), 6u) << list.dump();
  // A number stays a number: the record is kept as it was, not repaired.
  bool kept_numeric = false;
  for (const auto& r : list) kept_numeric = kept_numeric || r["user_id"] == 7;
  EXPECT_TRUE(kept_numeric);
  // Digits written by the store read back as text.
  auto reread = PairingStore::load(*cfg);
  EXPECT_EQ(reread->get_state(kAnn), PairingState(Paired{"s42", 5}));
}

TEST_F(PairingStoreTest, OverrideVariableAndJsonTextInYaml) {
  auto cfg = config(R"(gateway_pairings: '[{"platform":"telegram","user_id":"42","state":{"state":"paired","session_id":"j","paired_at":1}}]')");
  EXPECT_EQ(PairingStore::load(*cfg)->get_state(kAnn), PairingState(Paired{"j", 1}));

  env_.set("GATEWAY_PAIRINGS", "");
  auto overridden = config::Config::for_folder(dir_, env_);
  EXPECT_TRUE(PairingStore::load(*overridden)->entries().empty());
}

TEST_F(PairingStoreTest, FailedSaveKeepsTheNewStateInMemory) {
  auto cfg = config("");
  fs::remove(dir_ / "config.yaml");
  fs::create_directories(dir_ / "config.yaml");  // a folder where the file should be
  auto store = PairingStore::load(*cfg);
  auto saved = store->set_state(kAnn, Paired{"s", 1});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message().rfind("failed to save gateway pairings: ", 0), 0u) << saved.error().message();
  EXPECT_EQ(store->get_state(kAnn), PairingState(Paired{"s", 1}));
}

}  // namespace
}  // namespace tovan::gateway
