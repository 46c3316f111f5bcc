#include "tovan/session/stored_session_loader.hpp"

#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/extension_manager/extension_manager.hpp>

#include "store_fixture.hpp"

namespace tovan::session {
namespace {

using extension_manager::ExtensionManager;
using extension_manager::PlatformEntryFlags;
using extension_manager::PlatformExtensionContext;

// A platform extension started for a session gets the stored session in its context; a
// session that cannot be loaded leaves the template's in place and still builds it.
class PlatformSessionTest : public testing::StoreTest {
public:
  void SetUp() override {
    StoreTest::SetUp();
    sessions.emplace(open_store());
    store_ = sessions->storage();
    extension_manager::set_platform_registry([this](std::string_view name) -> std::optional<PlatformEntryFlags> {
      if (name != "probe") return std::nullopt;
      return PlatformEntryFlags{.unprefixed_tools = false, .factory = [this](PlatformExtensionContext ctx) {
                                  seen = std::move(ctx);
                                  return std::optional<extension_manager::McpClientHandle>();
                                }};
    });
  }
  void TearDown() override { extension_manager::set_platform_registry({}); }

  std::shared_ptr<ExtensionManager> manager(bool with_loader) {
    ExtensionManager::Options options;
    options.platform_context.session_manager = shared_manager;
    options.platform_context.session = template_session;
    options.platform_context.flag = true;
    if (with_loader) options.platform_sessions = std::make_shared<StoredSessionLoader>(*sessions);
    return ExtensionManager::create(std::move(options));
  }

  // Starts the probe for `session_id` and returns the session its context carried.
  std::shared_ptr<const session_record::Session> start(const std::shared_ptr<ExtensionManager>& m,
                                       std::optional<std::string> session_id) {
    seen.reset();
    auto started = runtime.block_on(m->add_extension(extension::PlatformExtension{.name = "Probe"}, std::nullopt,
                                                     std::nullopt, std::move(session_id)));
    // The probe builds no client, so the start fails; what its factory saw is the point.
    EXPECT_FALSE(started);
    EXPECT_TRUE(seen);
    if (!seen) return nullptr;
    EXPECT_EQ(seen->session_manager, shared_manager);
    EXPECT_TRUE(seen->flag);
    EXPECT_EQ(seen->extension_manager.lock(), m);
    return seen->session;
  }

  async::Runtime runtime;
  std::optional<SessionManager> sessions;
  std::shared_ptr<SessionManager> shared_manager = std::make_shared<SessionManager>(nullptr);
  std::shared_ptr<const session_record::Session> template_session = std::make_shared<const session_record::Session>(session_record::Session{.id = "template"});
  std::optional<PlatformExtensionContext> seen;
};

TEST_F(PlatformSessionTest, StoredSessionReachesTheContext) {
  auto s = make_session("work");
  ASSERT_TRUE(store().add_message(s.id, conversation::Message::user().with_text("hi")));
  auto m = manager(true);
  auto got = start(m, s.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, s.id);
  EXPECT_EQ(got->name, "work");
  EXPECT_EQ(got->working_dir, s.working_dir);
  EXPECT_FALSE(got->conversation);  // loaded without its messages
  EXPECT_EQ(seen->session_id, s.id);
}

TEST_F(PlatformSessionTest, TemplateSessionStaysWhenNothingCanBeLoaded) {
  auto s = make_session();
  auto with_loader = manager(true);
  EXPECT_EQ(start(with_loader, "no-such-session"), template_session);
  EXPECT_EQ(start(with_loader, std::nullopt), template_session);
  EXPECT_EQ(start(manager(false), s.id), template_session);
  // The loader's own answer for the missing session.
  auto missing = runtime.block_on(StoredSessionLoader(*sessions).load_session("no-such-session"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Session not found");
}

}  // namespace
}  // namespace tovan::session
