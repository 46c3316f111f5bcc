/*
 * Builds system prompts from a request and a PromptManager and compares the text. The request
 * carries the extensions, the mode and the folder searched for a user's system.md, while the
 * manager holds the added instructions and the override template. The tests go from the built-in
 * prompt to a user's file, then to the fallback for a broken file, and last to the override that
 * beats them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <tovan/agent/system_prompt.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::agent {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class SystemPrompt : public ::testing::Test {
protected:
  // Points prompts_dir at the test's own empty folder, so the built-in template is used until a
  // test writes a system.md there.
  SystemPromptRequest request(std::vector<ExtensionPromptInfo> extensions,
                              provider::TovanMode mode = provider::TovanMode::Auto) {
    SystemPromptRequest r;
    r.extensions = std::move(extensions);
    r.mode = mode;
    r.prompts_dir = folder.path();
    return r;
  }
  os::TempFolder folder = os::TempFolder::create().value();
  PromptManager store;
};

TEST_F(SystemPrompt, RendersTheExtensionsSortedWithTheirInstructions) {
  // The extensions are passed in reverse order to make the sorting visible. The instructions end
  // in "e" plus the combining accent U+0301, and the prompt must hold the single composed
  // character U+00E9.
  auto prompt = request({{"todo", "Track tasks.", false}, {"developer", "Use the shell\u0065\u0301.", true}}).build(store);
  EXPECT_THAT(prompt, StartsWith("You are Quorin Assistant, a general-purpose AI agent for Quorin users and developers."));
  EXPECT_THAT(prompt, HasSubstr("# Turn Context"));
  EXPECT_THAT(prompt, HasSubstr("## developer\n\ndeveloper supports resources.\n### Instructions\nUse the shell\u00e9."));
  EXPECT_LT(prompt.find("## developer"), prompt.find("## todo"));
  EXPECT_THAT(prompt, HasSubstr("### Instructions\nTrack tasks."));
  EXPECT_THAT(prompt, Not(HasSubstr("No extensions are defined.")));
  EXPECT_THAT(prompt, Not(HasSubstr("# Additional Instructions:")));
}

TEST_F(SystemPrompt, NoExtensionsCodeModeAndSections) {
  EXPECT_THAT(request({}).build(store),
              HasSubstr("No extensions are defined. You should let the user know that they should add extensions."));
  auto code = request({{"a", "", false}});
  code.code_execution_mode = true;
  EXPECT_THAT(code.build(store), Not(HasSubstr("# Extensions")));

  store.extend("final_output", "Call the final output tool.");
  store.extend("other", "Second.");
  // Using a key again replaces its text but keeps its place, so this text still comes before
  // "Second." in the prompt.
  store.extend("final_output", "Replaced in place.");
  auto chat = request({}, provider::TovanMode::Chat).build(store);
  EXPECT_THAT(chat, EndsWith("\n\n# Additional Instructions:\n\nReplaced in place.\n\nSecond.\n\nRight now you are in the "
                             "chat only mode, no access to any tool use and system."));
}

TEST_F(SystemPrompt, UserTemplateOverrideAndFallback) {
  {
    // The temporary stream closes at the end of the statement, so build finds the whole text on
    // disk. The template's two trailing newlines are absent from the expected prompt.
    std::ofstream(folder.path() / "system.md") << "Mode {{ tovan_mode }} autonomous={{ is_autonomous }}\n\n";
  }
  EXPECT_EQ(request({}, provider::TovanMode::Approve).build(store), "Mode approve autonomous=false");
  {
    // An if without a condition does not parse, and build then answers with a short fixed prompt
    // instead of failing.
    std::ofstream(folder.path() / "system.md") << "{% if %}";
  }
  EXPECT_EQ(request({}).build(store), "You are Quorin Assistant, a general-purpose AI agent.");
  // The agent's own template wins over the files; tag characters never reach the prompt.
  store.set_override_template("Custom \xF3\xA0\x81\x81prompt for {{ extensions | length }} extensions");
  // The broken system.md is still in the folder, so this also shows that the override is used in
  // its place.
  EXPECT_EQ(request({{"x", "", false}}).build(store), "Custom prompt for 1 extensions");
}

}  // namespace
}  // namespace tovan::agent
