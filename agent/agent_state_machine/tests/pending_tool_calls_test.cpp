/*
 * Checks which tool calls of a turn still have to be dealt with, and how. Small builders make the
 * messages: the assistant's calls, confirmation questions, the user's answers and tool responses.
 * The tests line them up after a user message and pass the turn to collect_pending_tool_calls, or
 * to the scan beneath it, which leaves out the check against the tools the model was offered. The
 * result is flattened to strings, so a mismatch prints as readable text.
 */
#include <gtest/gtest.h>

#include <tovan/agent_state_machine/pending_tool_calls.hpp>

namespace tovan::agent_state_machine {
namespace {

using conversation::Json;
using conversation::Message;
using conversation::Permission;
using conversation::ToolRequest;

// Builds a call that parsed well, with an empty object as arguments; the marks under test travel
// in tool_meta, and nullopt means no marks at all.
ToolRequest request(std::string id, std::string tool = "dev__echo", std::optional<Json> tool_meta = std::nullopt) {
  conversation::CallToolRequestParams call;
  call.name = std::move(tool);
  call.arguments = Json::object();
  return ToolRequest{std::move(id), std::move(call), std::nullopt, std::move(tool_meta)};
}

// The calls keep the order of the vector within one message, and the expected lists below rely on
// that order.
conversation::Message assistant(std::vector<ToolRequest> requests) {
  conversation::Message m = conversation::Message::assistant();
  for (auto& r : requests) {
    m.content.emplace_back(std::move(r));
  }
  return m;
}

// The question carries the id of the tool call itself; call, question and answer are matched by
// this id.
conversation::Message asked(std::string id) {
  conversation::ToolConfirmation c;
  c.id = std::move(id);
  c.tool_name = "dev__echo";
  return conversation::Message::assistant().with_content(conversation::ActionRequired{std::move(c)});
}

// The user's decision is also ActionRequired content, told from the question by the type inside it
// and by the user role.
conversation::Message answered(std::string id, Permission p) {
  return conversation::Message::user().with_content(
      conversation::ActionRequired{conversation::ToolConfirmationResponse{std::move(id), p}});
}

conversation::Message response(std::string id) {
  return conversation::Message::user().with_content(
      conversation::tool_response_content(std::move(id), text_tool_result("done", false)));
}

// "id:Run", "id:Declined" or "id:Invalid(text)" per pending call.
std::vector<std::string> described(const std::vector<PendingToolCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    // The order of the tests matters: invalid() is dereferenced once the two other dispositions
    // are ruled out.
    std::string d = c.is_run() ? "Run" : c.is_declined() ? "Declined" : "Invalid(" + c.invalid()->text + ")";
    out.push_back(c.request.id + ":" + d);
  }
  return out;
}

const Json kNotExecutable = Json{{"tovan.executable", false}};

// An empty expected list means that the call is not to be dealt with now: it has its response,
// runs elsewhere, or waits on its confirmation.
TEST(PendingToolCalls, DispositionsFollowTheMarksAndTheUsersAnswers) {
  struct Case {
    std::string name;
    std::vector<conversation::Message> after_calls;  // messages after the assistant message with the call "c"
    std::optional<Json> tool_meta;
    std::vector<std::string> expected;
  };
  // A mark counts when it is a JSON boolean; text, numbers and a tool_meta that is no object are
  // treated as no mark. An allow does not make a call run while the executable mark is still
  // false: "asked, allowed once" gives nothing, and the same messages with the mark at true give
  // "c:Run".
  const std::vector<Case> cases = {
      {"plain call", {}, std::nullopt, {"c:Run"}},
      {"answered later", {response("c")}, std::nullopt, {}},
      {"front end runs it", {}, Json{{"tovan.external_dispatch", true}}, {}},
      {"external mark as text counts as absent", {}, Json{{"tovan.external_dispatch", "true"}}, {"c:Run"}},
      {"executable mark as number counts as absent", {}, Json{{"tovan.executable", 0}}, {"c:Run"}},
      {"tool_meta not an object", {}, Json::array({1}), {"c:Run"}},
      {"needs confirmation, never asked", {}, kNotExecutable, {"c:Declined"}},
      {"asked, no answer yet", {asked("c")}, kNotExecutable, {}},
      {"asked, allowed once", {asked("c"), answered("c", Permission::AllowOnce)}, kNotExecutable, {}},
      {"asked, always allowed", {asked("c"), answered("c", Permission::AlwaysAllow)}, kNotExecutable, {}},
      {"asked, cancelled", {asked("c"), answered("c", Permission::Cancel)}, kNotExecutable, {"c:Declined"}},
      {"asked, denied once", {asked("c"), answered("c", Permission::DenyOnce)}, kNotExecutable, {"c:Declined"}},
      {"a later answer wins",
       {asked("c"), answered("c", Permission::DenyOnce), answered("c", Permission::AllowOnce)},
       kNotExecutable,
       {}},
      {"mark lifted after the allow", {asked("c"), answered("c", Permission::AllowOnce)}, Json{{"tovan.executable", true}},
       {"c:Run"}},
  };
  for (const auto& c : cases) {
    std::vector<conversation::Message> turn{conversation::Message::user().with_text("go"), assistant({request("c", "dev__echo", c.tool_meta)})};
    turn.insert(turn.end(), c.after_calls.begin(), c.after_calls.end());
    EXPECT_EQ(described(collect_pending_tool_calls(turn)), c.expected) << c.name;
  }
}

TEST(PendingToolCalls, AnUnparsableCallIsInvalidWhateverItsMarks) {
  // With these marks and no question asked, a call that parsed would be declined; the parse error
  // goes before the marks.
  ToolRequest bad{"b", std::unexpected(conversation::ErrorData{-32602, "bad json", Json{{"at", 3}}}), std::nullopt,
                  kNotExecutable};
  ToolRequest plain{"p", std::unexpected(conversation::ErrorData{-32603, "oops", std::nullopt}), std::nullopt,
                    std::nullopt};
  std::vector<conversation::Message> turn{conversation::Message::user().with_text("go"), assistant({bad, plain})};
  // The text is code, message and, if there is any, the data in parentheses: -32602, "bad json"
  // and {"at":3} become "-32602: bad json({"at":3})". The outer "Invalid(...)" is added by
  // described().
  EXPECT_EQ(described(collect_pending_tool_calls(turn)),
            (std::vector<std::string>{R"(b:Invalid(-32602: bad json({"at":3})))", "p:Invalid(-32603: oops)"}));
  EXPECT_EQ(invalid_tool_call_text("-32603: oops"),
            "The tool call could not be parsed: -32603: oops. Correct the arguments and try again.");
}

TEST(PendingToolCalls, OnlyToolsTheModelWasOfferedAreCollected) {
  conversation::Message offered = assistant({request("a", "dev__echo"), request("b", "dev__shell"), request("c", "dev__other")});
  // Inference metadata is what makes a message count as a model's, and so makes its calls subject
  // to the list of offered tools.
  offered.metadata.inference = conversation::InferenceMetadata{"p", "m", std::nullopt, std::nullopt};
  offered.metadata.operations = std::map<std::string, Json>{
      {"llm", Json{{"advertised_tools", Json::array({"dev__echo", "dev__shell"})}}}};
  // Keeps the inference metadata but loses the list. Such calls are dropped, not let through: a
  // missing record counts like an empty one.
  conversation::Message without_record = offered;
  without_record.metadata.operations.reset();
  conversation::Message not_from_a_model = assistant({request("d", "dev__other")});
  conversation::Message empty_list = assistant({request("e", "dev__echo")});
  empty_list.metadata.inference = offered.metadata.inference;
  empty_list.metadata.operations = std::map<std::string, Json>{{"llm", Json{{"advertised_tools", Json::array()}}}};

  std::vector<conversation::Message> turn{conversation::Message::user().with_text("go"), offered, not_from_a_model, empty_list};
  // "c" asks for dev__other, which is not on its message's list. "d" asks for the same tool but
  // its message has no inference metadata, so it stays. "e" is dropped although dev__echo was
  // offered in the earlier message: each message is held to its own list.
  EXPECT_EQ(described(collect_pending_tool_calls(turn)), (std::vector<std::string>{"a:Run", "b:Run", "d:Run"}));
  // The scan alone keeps them all, in conversation order.
  EXPECT_EQ(described(scan_pending_tool_calls(turn)),
            (std::vector<std::string>{"a:Run", "b:Run", "c:Run", "d:Run", "e:Run"}));
  std::vector<conversation::Message> unrecorded{conversation::Message::user().with_text("go"), without_record};
  EXPECT_TRUE(collect_pending_tool_calls(unrecorded).empty());
  // Requests in user messages are no calls of the model.
  conversation::Message user_held = conversation::Message::user().with_content(request("u", "dev__echo"));
  std::vector<conversation::Message> odd{conversation::Message::user().with_text("go"), user_held};
  EXPECT_TRUE(scan_pending_tool_calls(odd).empty());
}

}  // namespace
}  // namespace tovan::agent_state_machine
