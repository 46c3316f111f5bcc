#include "tovan/gateway/pending_code_store.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/base/json.hpp"
#include "tovan/config/secret_store.hpp"
#include "tovan/os/environment.hpp"

namespace tovan::gateway {
namespace {

namespace fs = std::filesystem;

class PendingCodeStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovan_pending_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    config_ = config::Config::for_folder(dir_, env_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Json stored() const {
    auto secrets = config::FileSecretStore::read_values_file(dir_ / "secrets.yaml");
    if (!secrets) return nullptr;
    auto it = secrets->find("gateway_pending_codes");
    return it == secrets->end() ? Json(nullptr) : it->second;
  }
  void write_file(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  fs::path dir_;
  os::MapEnvironment env_;
  std::unique_ptr<config::Config> config_;
};

TEST_F(PendingCodeStoreTest, IssuedCodeIsTakenOnceAndExpiresAfterItsSecond) {
  PendingCodeStore store(*config_);
  ASSERT_TRUE(store.issue_code("ABCDEF", "telegram", 1000));
  ASSERT_TRUE(store.issue_code("GHJKLM", "slack", 1000));

  auto first = store.take_code("ABCDEF", 1000);  // the expiry second still counts
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, std::optional<std::string>("telegram"));
  auto again = store.take_code("ABCDEF", 1000);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::nullopt);

  auto late = store.take_code("GHJKLM", 1001);
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, std::nullopt);
  // Taken late, it is gone all the same.
  EXPECT_EQ(stored()["codes"], Json::array());
  EXPECT_EQ(stored()["legacy_import_complete"], true);
}

TEST_F(PendingCodeStoreTest, ReissuingATextReplacesItAndOtherSecretsStay) {
  write_file("secrets.yaml", "OPENAI_API_KEY: sk-keep\n");
  PendingCodeStore store(*config_);
  ASSERT_TRUE(store.issue_code("ABCDEF", "telegram", 10));
  ASSERT_TRUE(store.issue_code("ZZZZZZ", "telegram", 20));
  ASSERT_TRUE(store.issue_code("ABCDEF", "slack", 30));
  const Json expected = Json::parse(
      R"({"codes":[{"code":"ZZZZZZ","gateway_type":"telegram","expires_at":20},{"code":"ABCDEF","gateway_type":"slack","expires_at":30}],"legacy_import_complete":true,"imported_legacy_codes":[]})");
  EXPECT_EQ(stored(), expected);
  auto secrets = config::FileSecretStore::read_values_file(dir_ / "secrets.yaml");
  ASSERT_TRUE(secrets);
  EXPECT_EQ(secrets->at("OPENAI_API_KEY"), "sk-keep");
}

TEST_F(PendingCodeStoreTest, OlderBareListIsReadAndRewrittenAsARecord) {
  write_file("secrets.yaml",
             "gateway_pending_codes:\n  - code: ABCDEF\n    gateway_type: telegram\n    expires_at: 50\n"
             "  - [GHJKLM, telegram, 60]\n");
  PendingCodeStore store(*config_);
  auto taken = store.take_code("GHJKLM", 10);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(*taken, std::optional<std::string>("telegram"));
  EXPECT_EQ(stored(), Json::parse(R"({"codes":[{"code":"ABCDEF","gateway_type":"telegram","expires_at":50}],"legacy_import_complete":true,"imported_legacy_codes":[]})"));
}

TEST_F(PendingCodeStoreTest, ExpiryMustFitASigned64BitInteger) {
  PendingCodeStore store(*config_);
  EXPECT_TRUE(decode_pending_code(Json::parse(R"(["ABCDEF","t",9223372036854775807])")));
  EXPECT_TRUE(decode_pending_code(Json::parse(R"(["ABCDEF","t",-9223372036854775808])")));
  auto too_big = decode_pending_code(Json::parse(R"(["ABCDEF","t",9223372036854775808])"));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "invalid value: integer `9223372036854775808`, expected i64");
  auto fraction = decode_pending_code(Json::parse(R"({"code":"A","gateway_type":"t","expires_at":1.5})"));
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error(), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(decode_pending_code(Json::parse(R"({"code":"A","expires_at":1})")).error(), "missing field `gateway_type`");
}

TEST_F(PendingCodeStoreTest, UnreadableRecordFailsWithoutTouchingTheFile) {
  write_file("secrets.yaml", "gateway_pending_codes: 5\n");
  PendingCodeStore store(*config_);
  auto taken = store.take_code("ABCDEF", 10);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(),
            "failed to consume pending code: Failed to deserialize value: data did not match any variant of untagged "
            "enum StoredPendingCodesValue");
  EXPECT_EQ(stored(), 5);
}

TEST_F(PendingCodeStoreTest, LegacyCodesAreRevokedAndBlockEveryOperation) {
  write_file("config.yaml", "gateway_pending_codes:\n  - code: ABCDEF\n    gateway_type: telegram\n    expires_at: 99\n");
  PendingCodeStore store(*config_);
  ASSERT_TRUE(config_->update_secrets([](config::SecretMap& m) -> config::ConfigResult<> {
    m["gateway_pending_codes"] = Json::parse(R"({"codes":[{"code":"ABCDEF","gateway_type":"telegram","expires_at":99}]})");
    return {};
  }));
  auto issued = store.issue_code("GHJKLM", "telegram", 99);
  ASSERT_FALSE(issued);
  EXPECT_NE(issued.error().message().find("legacy pending codes remain in ordinary configuration"), std::string::npos);
  EXPECT_EQ(stored()["imported_legacy_codes"], Json::array({"ABCDEF"}));
  EXPECT_EQ(stored()["codes"], Json::array());

  // Once the legacy place is clean the revocation still bars the text.
  write_file("config.yaml", "gateway_pending_codes: null\n");
  auto taken = store.take_code("ABCDEF", 10);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(*taken, std::nullopt);
}

TEST_F(PendingCodeStoreTest, LegacyVariableRules) {
  struct Case {
    const char* value;
    bool ok;
  };
  for (const Case c : {Case{"[]", true}, Case{"null", false}, Case{"plain text", false}}) {
    env_.set("GATEWAY_PENDING_CODES", c.value);
    auto cfg = config::Config::for_folder(dir_, env_);
    auto result = PendingCodeStore(*cfg).issue_code("ABCDEF", "telegram", 1);
    EXPECT_EQ(result.has_value(), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_EQ(result.error().message().rfind("failed to verify legacy pending codes: ", 0), 0u) << result.error().message();
    }
  }
}

}  // namespace
}  // namespace tovan::gateway
