/*
 * Checks what ProviderRegistryEntry::create hands to the entry's constructor and what it gives
 * back. A recording constructor writes its arguments into a shared vector of Seen, and the tests
 * compare that log with the entry and the extensions they passed in. The last test swaps in a
 * constructor that fails and follows its error back to the caller.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_provider.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry {
namespace {

// What one constructor call received.
struct Seen {
  std::vector<std::string> extension_names;
  // This and `flag` start as true, the opposite of what the test expects, so a false can only come
  // from a recorded call.
  bool had_working_folder = true;
  std::optional<ProviderTlsSettings> tls;
  bool flag = true;
};

// Builds an entry whose constructor logs into `calls`. The lambda shares ownership of the vector,
// so the test can read the log after the task has finished.
ProviderRegistryEntry recording_entry(std::shared_ptr<std::vector<Seen>> calls,
                                      std::optional<ProviderTlsSettings> tls) {
  ProviderRegistryEntry entry;
  entry.metadata.name = "fake";
  entry.tls_settings = std::move(tls);
  entry.constructor = std::make_shared<const ProviderConstructor>(
      [calls](ExtensionList extensions, std::optional<WorkingFolderContext> folder,
              std::optional<ProviderTlsSettings> settings, bool flag) -> Task<Result<ProviderPtr>> {
        Seen seen;
        for (const auto& e : extensions) seen.extension_names.push_back(e.name());
        seen.had_working_folder = folder.has_value();
        seen.tls = std::move(settings);
        seen.flag = flag;
        calls->push_back(std::move(seen));
        co_return std::make_shared<testing::FakeProvider>("fake");
      });
  return entry;
}

TEST(EntryCreate, PassesTheExtensionsNoFolderACopyOfTheSettingAndFalse) {
  ProviderTlsSettings tls;
  tls.client_cert_path = "/certs/client.pem";
  struct Case {
    const char* label;
    std::optional<ProviderTlsSettings> tls;
    ExtensionList extensions;
  };
  extension::BuiltinExtension dev;
  dev.name = "developer";
  std::vector<Case> cases = {
      {"no setting, no extensions", std::nullopt, {}},
      {"setting and one extension", tls, {extension::ExtensionConfig(dev)}},
  };
  for (auto& c : cases) {
    auto calls = std::make_shared<std::vector<Seen>>();
    auto entry = recording_entry(calls, c.tls);
    std::vector<std::string> names;
    for (const auto& e : c.extensions) names.push_back(e.name());
    // run_task drives the coroutine to its end, so the log is complete when the checks below read
    // it.
    auto made = loopback::run_task(entry.create(c.extensions));
    ASSERT_TRUE(made.has_value()) << c.label;
    // Fatal, because front() on an empty vector is undefined behaviour.
    ASSERT_EQ(calls->size(), 1U) << c.label;
    const Seen& seen = calls->front();
    EXPECT_EQ(seen.extension_names, names) << c.label;
    EXPECT_FALSE(seen.had_working_folder) << c.label;
    EXPECT_FALSE(seen.flag) << c.label;
    // Fatal as well: the dereference of seen.tls below needs both sides to agree on having a
    // value.
    ASSERT_EQ(seen.tls.has_value(), c.tls.has_value()) << c.label;
    if (c.tls) {
      EXPECT_EQ(seen.tls->client_cert_path, c.tls->client_cert_path) << c.label;
    }
  }
}

TEST(EntryCreate, TwoCallsGiveTwoProvidersAndLeaveTheEntrySettingAlone) {
  ProviderTlsSettings tls;
  tls.ca_cert_path = "/certs/ca.pem";
  auto calls = std::make_shared<std::vector<Seen>>();
  auto entry = recording_entry(calls, tls);
  auto first = loopback::run_task(entry.create({}));
  auto second = loopback::run_task(entry.create({}));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // Both results are still held here, so two different addresses mean two separate objects.
  EXPECT_NE(first->get(), second->get());
  EXPECT_EQ(calls->size(), 2U);
  ASSERT_TRUE(entry.tls_settings.has_value());
  // The recording constructor moves its settings argument away on each call, so a path still
  // present here shows that the entry gave out copies.
  EXPECT_EQ(entry.tls_settings->ca_cert_path, std::optional<std::string>("/certs/ca.pem"));
}

TEST(EntryCreate, ConstructorErrorReachesTheCallerUnchanged) {
  ProviderRegistryEntry entry;
  entry.metadata.name = "broken";
  entry.constructor = std::make_shared<const ProviderConstructor>(
      [](ExtensionList, std::optional<WorkingFolderContext>, std::optional<ProviderTlsSettings>,
         bool) -> Task<Result<ProviderPtr>> {
        co_return std::unexpected(Error::with_causes("Failed to build provider", {"KEY is not set"}));
      });
  auto made = loopback::run_task(entry.create({}));
  ASSERT_FALSE(made.has_value());
  // The chain holds the message first and its cause second; an extra wrapper added by create would
  // show up as a third element.
  EXPECT_EQ(made.error().chain(), (std::vector<std::string>{"Failed to build provider", "KEY is not set"}));
}

}  // namespace
}  // namespace tovan::provider_registry
