// An extension's request for input in the middle of a reply, answered at a real terminal:
// a form of typed lines, a single choice from a list, and a yes/no approval; what the user
// answered is what the extension gets back.
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../peer_paths.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Drives one elicitation from end to end. asking() saves the form to a file, queues the model's
// two replies, starts the chat and types the line that makes the model call the extension. The
// test then answers on screen, and answered() reads the extension's result out of the second
// completion request, where it travels back as the tool message. That request exists only once the
// form is finished, so each test waits for "Asked.", the reply to it, before calling answered().
class ElicitationPrompt : public InteractiveSession {
protected:
  // A session whose "elicit" extension asks for `form` (its properties in the order given);
  // the model calls it on the first line.
  std::unique_ptr<Terminal> asking(const Json& form) {
    const auto file = root() / "form.json";
    std::ofstream(file) << form.dump();
    // The entry is indented by two spaces because write_config appends it under the extensions
    // key. It has to be written before start(), as does the form file that it passes to the peer
    // as an argument.
    write_config("  elicit: {enabled: true, type: stdio, name: elicit, cmd: '" + kPeerNode + "', args: ['" + kPeers +
                 "/mcp_elicit_server.mjs', '" + file.string() + "'], timeout: 60}\n");
    // Replies are taken in order: the tool call answers the typed line, and "Asked." answers the
    // request that carries the tool's result.
    script(tool_call("elicit__ask", Json::object()));
    script(text_answer("Asked."));
    auto term = start({}, {{"TOVAN_MODE", "auto"}});
    at_prompt(*term, 1);
    term->line("ask me");
    return term;
  }

  // What the extension answered the model with: the user's answer as JSON.
  nlohmann::json answered() {
    EXPECT_TRUE(wait_for_completions(2));
    auto body = nlohmann::json::parse(completion_body(1), nullptr, false);
    for (const auto& m : body["messages"]) {
      if (m.value("role", "") != "tool") continue;
      std::string text;
      // A tool message's content may be one string or an array of parts; the parts' texts are
      // joined before parsing.
      if (m["content"].is_string()) {
        text = m["content"].get<std::string>();
      } else {
        for (const auto& part : m["content"]) text += part.value("text", "");
      }
      // With exceptions off, text that is not JSON gives a discarded value, so the failure can
      // show what the tool really said.
      auto parsed = nlohmann::json::parse(text, nullptr, false);
      if (!parsed.is_discarded()) return parsed;
      ADD_FAILURE() << "the tool answered " << text;
    }
    ADD_FAILURE() << "no tool answer in " << completion_body(1).substr(0, 2000);
    return {};
  }
};

TEST_F(ElicitationPrompt, AFormOfTypedLines) {
  auto term = asking({{"message", "Tell us about you"},
                      {"requestedSchema",
                       {{"type", "object"},
                        {"properties",
                         {{"name", {{"type", "string"}, {"description", "Your name"}}},
                          {"age", {{"type", "integer"}}},
                          {"colour", {{"type", "string"}, {"enum", {"red", "green"}}}}}},
                        {"required", {"name"}}}}});
  expect_shown(*term, "Tell us about you");
  expect_shown(*term, "name (Your name)*: ");
  term->line("Ada");
  expect_shown(*term, "age: ");
  term->line("36");
  expect_shown(*term, "Options: red, green");
  // Options are picked by position, counting from one: 2 gives "green". The age comes back as the
  // number 36, since the string "36" would not compare equal.
  term->line("2");
  expect_shown(*term, "Asked.");
  EXPECT_EQ(answered(), (nlohmann::json{{"action", "accept"},
                                        {"content", {{"name", "Ada"}, {"age", 36}, {"colour", "green"}}}}));
  EXPECT_TRUE(exit_at(*term, 2));
}

TEST_F(ElicitationPrompt, ARequiredAnswerLeftEmptyDeclines) {
  auto term = asking({{"message", ""},
                      {"requestedSchema",
                       {{"type", "object"},
                        {"properties", {{"count", {{"type", "number"}}}}},
                        {"required", {"count"}}}}});
  expect_shown(*term, "count*: ");
  // The line is not empty, but "abc" is no number and counts as no answer. As count is required,
  // the whole form is declined with empty content.
  term->line("abc");
  expect_shown(*term, "Required field 'count' is missing");
  expect_shown(*term, "Asked.");
  EXPECT_EQ(answered(), (nlohmann::json{{"action", "decline"}, {"content", nlohmann::json::object()}}));
  EXPECT_TRUE(exit_at(*term, 2));
}

TEST_F(ElicitationPrompt, OneChoiceFromAList) {
  auto term = asking({{"message", "Pick a size"},
                      {"requestedSchema",
                       {{"type", "object"},
                        {"properties",
                         {{"size",
                           {{"type", "string"},
                            {"oneOf", {{{"const", "s"}, {"title", "Small"}}, {{"const", "l"}, {"title", "Large"}}}}}}}},
                        {"required", {"size"}}}}});
  expect_shown(*term, "Small");
  expect_shown(*term, "Large");
  // Looked for only after both choices are on screen, so that its absence means something: a
  // required field offers no way to skip it.
  EXPECT_EQ(term->scrollback().find("Skip"), std::string::npos);
  // Down moves from Small to Large, and the answer holds that choice's const "l", not its title.
  term->keys({"Down", "Enter"});
  expect_shown(*term, "Asked.");
  EXPECT_EQ(answered(), (nlohmann::json{{"action", "accept"}, {"content", {{"size", "l"}}}}));
  EXPECT_TRUE(exit_at(*term, 2));
}

TEST_F(ElicitationPrompt, AnApprovalWithoutFields) {
  auto term = asking({{"message", "Deploy now?"}, {"requestedSchema", {{"type", "object"}, {"properties", nlohmann::json::object()}}}});
  expect_shown(*term, "Deploy now?");
  expect_shown(*term, "Approve?");
  // Right moves off the approving choice, so Enter declines.
  term->keys({"Right", "Enter"});
  expect_shown(*term, "Asked.");
  EXPECT_EQ(answered(), (nlohmann::json{{"action", "decline"}, {"content", nlohmann::json::object()}}));
  EXPECT_TRUE(exit_at(*term, 2));
}

}  // namespace
}  // namespace tovan::cli::testing
