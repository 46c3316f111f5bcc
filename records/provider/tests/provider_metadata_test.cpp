/*
 * Checks the fixed setup metadata of the Vertex provider and the error texts shown when sign-in or
 * settings fail. The metadata test reads entries by position, so reordering the keys, models or
 * overrides breaks it even when the content is unchanged. The bind tests feed made-up error codes
 * to callback_bind_error, so no port is opened.
 */
#include "tovan/provider/provider_metadata.hpp"

#include <gtest/gtest.h>

#include "tovan/provider/setup_errors.hpp"

namespace tovan::provider {
namespace {

TEST(VertexMetadata, KeysModelsAndOverrides) {
  auto m = gcp_vertex_ai_metadata();
  EXPECT_EQ(m.name, "gcp_vertex_ai");
  EXPECT_EQ(m.default_model, "gemini-2.5-flash");
  // The size checks use ASSERT because the lines after them index into these vectors, and a short
  // one would be read out of bounds.
  ASSERT_EQ(m.known_models.size(), 14u);
  EXPECT_EQ(m.known_models.front().name, "claude-opus-4-6");
  ASSERT_EQ(m.config_keys.size(), 6u);
  EXPECT_EQ(m.config_keys[1], ConfigKey::make("GCP_LOCATION", true, false, "us-central1", true));
  EXPECT_EQ(m.config_keys[4].default_value, "2");
  EXPECT_FALSE(m.config_keys[5].primary);
  ASSERT_TRUE(m.setup.has_value());
  ASSERT_EQ(m.setup->field_overrides.size(), 2u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(m.setup->field_overrides[0], (ProviderSetupFieldOverride{"GCP_PROJECT_ID", "Project ID", "my-gcp-project", std::nullopt}));
}

TEST(SetupErrors, BindTexts) {
  const auto in_use = std::make_error_code(std::errc::address_in_use);
  const auto denied = std::make_error_code(std::errc::permission_denied);
  // The port in the last part of the message comes from the address text, and only address_in_use
  // gets this wording; other codes show the system's own message.
  EXPECT_EQ(callback_bind_error(SignInFlow::HuggingFace, "127.0.0.1:17863", in_use).message(),
            "Hugging Face OAuth callback server failed to bind to 127.0.0.1:17863: port 17863 is already in use");
  EXPECT_EQ(callback_bind_error(SignInFlow::HuggingFace, "127.0.0.1:17863", denied).message(),
            "Hugging Face OAuth callback server failed to bind to 127.0.0.1:17863: " + denied.message());
  EXPECT_TRUE(callback_bind_error(SignInFlow::Xai, "127.0.0.1:56121", in_use).message().ends_with("or use the device-code flow."));
  EXPECT_TRUE(callback_bind_error(SignInFlow::ChatGptSubscription, "127.0.0.1:1455", in_use)
                  .message()
                  .ends_with("Please stop the process using this port and try again."));
  // This flow leaves out the address and has no special wording for a port in use.
  EXPECT_EQ(callback_bind_error(SignInFlow::Gemini, "x", in_use).message(),
            "OAuth callback server failed to bind: " + in_use.message());
  // The rejected value is lower-cased before it is quoted back.
  EXPECT_EQ(invalid_prefix_mismatch_behavior("LOUD").message(),
            "invalid ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR: unknown PrefixMismatchBehavior: 'loud'");
}

}  // namespace
}  // namespace tovan::provider
