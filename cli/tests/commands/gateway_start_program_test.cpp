// `tovan gateway start telegram` end to end: a loopback Bot API plays the chat, a
// loopback model answers; pairing, a turn whose tool waits for the chat's approval, the
// answer, the status seen by another process, Ctrl+C.
#include <signal.h>

#include <chrono>
#include <algorithm>
#include <deque>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "../peer_paths.hpp"
#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/base/json.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/child_process.hpp"
#include "../test_files.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program gets this on its command line and sends it in the path of each Bot API request. The
// word SECRET in it is what the test searches for at the end, so a partly printed token is found
// as well.
constexpr const char* kToken = "123456:SECRET-token-value";

// The Bot API of one bot: updates handed out as the test posts them, every text the bot
// sends recorded; rich messages refused so that texts go out as plain ones.
class FakeTelegram {
public:
  // The handler keeps a pointer to this object, which must therefore stay where it was built.
  // Requests arrive while the test is waiting or reading, so the handler and the test's methods
  // share state under the mutex.
  FakeTelegram() {
    server.handle([this](const loopback::RecordedRequest& r) { return answer(r); });
  }
  void say(std::int64_t chat, const std::string& text) {
    std::lock_guard lock(mutex);
    // The chat id doubles as the sender's id, as in a private chat, so say(42, ...) is user 42
    // writing. The counter rises here and is used again for the update: the first message has
    // message id 1 and update id 101.
    Json message{{"message_id", ++next_id},
                 {"from", {{"id", chat}, {"is_bot", false}, {"first_name", "Ana"}, {"last_name", "Lee"}}},
                 {"chat", {{"id", chat}, {"type", "private"}}},
                 {"text", text}};
    queue.push_back(Json{{"update_id", 100 + next_id}, {"message", message}});
  }
  // Returns a copy made under the lock, so a caller can loop over it while the bot goes on
  // sending.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    return sent;
  }
  // Waits until a sent text contains `part`; gives every text sent so far.
  bool wait_for(const std::string& part, std::chrono::seconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& t : texts()) {
        if (t.find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  loopback::Server server;
  // Held for each request answered and by say() and texts(). A test that reads the other fields
  // while the gateway is sending has to take it itself.
  std::mutex mutex;
  std::deque<Json> queue;
  std::vector<std::string> sent;
  // Filled together with `sent`: chats[i] is the chat that received sent[i].
  std::vector<std::int64_t> chats;
  std::vector<std::string> bodies;
  int rich_refused = 0;
  std::int64_t next_id = 0;

private:
  loopback::Reply answer(const loopback::RecordedRequest& r) {
    std::lock_guard lock(mutex);
    bodies.push_back(r.target + " " + r.body);
    const std::string prefix = std::string("/bot") + kToken + "/";
    // The token is part of the path, so a request with another token is refused like an unknown
    // address, and the gateway would never get past its first call.
    if (r.target.rfind(prefix, 0) != 0) return loopback::Reply::json(404, R"({"ok":false,"description":"Not Found"})");
    const std::string method = r.target.substr(prefix.size());
    if (method == "getMe") return loopback::Reply::json(200, R"({"ok":true,"result":{"id":1,"username":"tovan_bot"}})");
    if (method == "getUpdates") {
      if (queue.empty()) {
        // An empty long poll, held a little as the real one is.
        loopback::Reply held(200);
        held.header("content-type", "application/json").pause(150ms).body(R"({"ok":true,"result":[]})");
        return held;
      }
      Json result = Json::array();
      // Hands out all waiting updates in one reply and forgets them, whatever offset the request
      // asks for. Each message is therefore delivered once, in the order the test posted it.
      while (!queue.empty()) {
        result.push_back(queue.front());
        queue.pop_front();
      }
      return loopback::Reply::json(200, Json{{"ok", true}, {"result", result}}.dump());
    }
    if (method == "sendRichMessage") {
      ++rich_refused;
      // The refusal is counted, so the test can prove that the rich form was tried before the
      // plain text arrived.
      return loopback::Reply::json(400, R"({"ok":false,"description":"Bad Request: rich messages are not supported"})");
    }
    if (method == "sendMessage") {
      const Json body = Json::parse(r.body, nullptr, false);
      // Only plain messages are recorded, so wait_for() sees a text once the bot has sent it in
      // this form.
      sent.push_back(body.value("text", ""));
      chats.push_back(body.value("chat_id", std::int64_t{0}));
      return loopback::Reply::json(200, R"({"ok":true,"result":{}})");
    }
    if (method == "sendChatAction") return loopback::Reply::json(200, R"({"ok":true,"result":true})");
    return loopback::Reply::json(404, R"({"ok":false,"description":"unknown method"})");
  }
};

class GatewayStartProgram : public ProgramTest {
protected:
  // The approve mode makes the tool call wait for the chat, and the debug level writes the stream
  // lines that the test looks for in the logs. The path root keeps the files of both processes
  // under root(), where the test can read them.
  std::map<std::string, std::string> env(const std::string& model_url, const std::string& telegram_url) {
    return openai_env(model_url, {{"TOVAN_MODE", "approve"},
                                  {"TOVAN_LOG", "tovan::gateway=debug"},
                                  {"TOVAN_TELEGRAM_API_BASE", telegram_url},
                                  {"TOVAN_PATH_ROOT", root().string()}});
  }
};

// Follows one user from pairing to the answer against a gateway running as a child process. The
// steps depend on each other, so the waits are assertions that end the test and print the
// gateway's error output.
TEST_F(GatewayStartProgram, AChatUserPairsApprovesAToolAndGetsTheAnswer) {
  FakeTelegram telegram;
  loopback::Server model;
  model.handle(chat_handler([](const loopback::RecordedRequest&, int earlier) {
    // The first request is answered with a tool call and the next one, which carries the tool's
    // result, with the closing text. That text can thus reach the chat only after the tool has
    // been dealt with.
    if (earlier == 0) return tool_call("developer__shell", Json{{"command", "echo made > made.txt"}});
    return text_answer("The file is made.");
  }));

  // Runs as a separate process before the gateway starts; the code reaches the gateway through the
  // files under root().
  auto paired = tovan({"gateway", "pair", "telegram"});
  ASSERT_EQ(paired.status.code, 0) << paired.stderr_text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(paired.stdout_text, m, std::regex("Pairing code: ([A-Z0-9]{6})"))) << paired.stdout_text;
  std::string typed = m[1];
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Types the code as a person might: "ABCDEF" becomes "abc-def" and is later sent with spaces
  // around it. The gateway must ignore case, dash and spaces to accept it.
  typed.insert(3, "-");

  // Only chat 42 may use this gateway.
  fs::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml")
      << "gateway_configs:\n- gateway_type: telegram\n  max_sessions: 0\n  allowed_user_ids:\n  - '42'\n";

  const fs::path out = root() / "gateway.out";
  const fs::path err = root() / "gateway.err";
  os::SpawnOptions options;
  // `exec` replaces the shell with the program, so the signal sent later and the exit code read at
  // the end are the program's own. The shell is needed only for sending the two outputs to files.
  options.argv = {"/bin/sh", "-c",
                  std::string("exec '") + tovan::program_under_test::path() + "' gateway start telegram --bot-token '" + kToken + "' > '" +
                      out.string() + "' 2> '" + err.string() + "'"};
  options.working_folder = root();
  options.set = env(model.url(), telegram.server.url());
  program_under_test::clean_environment(options, root());
  options.stdin_mode = os::Stdio::Null;
  auto child = os::ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value());
  // Waits at most 600 times 50 ms, about 30 seconds. If the line never comes, the comparison below
  // fails and shows the error output.
  for (int i = 0; i < 600 && read_file(out).find("Gateway started.") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(read_file(out), "Gateway started. Press Ctrl+C to stop.\n") << read_file(err);

  // The stranger writes first. Updates are handed out in order, so when user 42 gets the welcome,
  // the message from 7 has been delivered too, and silence towards 7 means it was ignored.
  telegram.say(7, "/start");
  telegram.say(42, "/start");
  ASSERT_TRUE(telegram.wait_for("Welcome! Enter your pairing code to connect to tovan.")) << read_file(err);
  telegram.say(42, "  " + typed + " ");
  ASSERT_TRUE(telegram.wait_for("Paired! You can now chat with tovan.")) << read_file(err);

  telegram.say(42, "make the file");
  ASSERT_TRUE(telegram.wait_for("🔐 Approval required")) << read_file(err);
  // The tool works in a folder of its own for each chat, named by platform and user id.
  const fs::path made = root() / "config" / "gateway" / "telegram" / "42" / "made.txt";
  // Checked after the question has arrived and before any answer, the moment at which a tool run
  // too early would already show.
  EXPECT_FALSE(fs::exists(made)) << "the tool ran before the chat approved it";
  std::string question;
  for (const auto& t : telegram.texts()) {
    if (t.find("🔐") != std::string::npos) question = t;
  }
  EXPECT_NE(question.find("Tool: shell\nArguments:\n{\n  \"command\": \"echo made > made.txt\"\n}"),
            std::string::npos)
      << question;
  EXPECT_NE(question.find("Reply with:\n• approve — allow once\n• approve always — always allow"), std::string::npos);
  // An answer that is none of the four choices must not count as yes or no. The question stays
  // open, and the next message, with odd case and spaces, still approves it.
  telegram.say(42, "maybe");
  ASSERT_TRUE(telegram.wait_for("Please reply with: approve, approve always, deny, or deny always."));
  telegram.say(42, " Approve ");
  ASSERT_TRUE(telegram.wait_for("The file is made.")) << read_file(err);
  EXPECT_EQ(read_file(made), "made\n");
  EXPECT_GT(telegram.rich_refused, 0);

  {
    std::lock_guard lock(telegram.mutex);
    // Reads the list of receivers directly, hence the lock taken above. The gateway is still
    // running and could be sending.
    EXPECT_EQ(std::count(telegram.chats.begin(), telegram.chats.end(), 7), 0) << "an unlisted user was answered";
  }
  // The start saves the list back with the gateway.
  EXPECT_NE(read_file(root() / "config" / "config.yaml").find("42"), std::string::npos);

  // Another process sees the pairing.
  auto status = tovan({"gateway", "status"});
  EXPECT_EQ(status.status.code, 0) << status.stderr_text;
  // The gateway is still running in the child, yet this process reports it as stopped: the running
  // state is known only to the process that owns it, while the pairing is read from the files. The
  // shown name joins the first and last name from the chat message.
  EXPECT_NE(status.stdout_text.find("telegram: stopped (1 paired users)\n  - telegram/Ana Lee (session: "),
            std::string::npos)
      << status.stdout_text;

  // Sends to the whole process group, as a terminal does on Ctrl+C. The gateway must take this as
  // a normal end and exit with 0.
  ASSERT_TRUE(child->kill_group(SIGINT).has_value());
  auto ended = child->wait();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0) << read_file(err);
  program_under_test::expect_no_crash(*ended, read_file(err));
  EXPECT_EQ(read_file(out), "Gateway started. Press Ctrl+C to stop.\n");

  // The turn's stream is logged item by item, numbered.
  std::string log_text;
  // Read only after the child has ended, so its log is complete. The names of the log files are
  // not fixed, so all of them are joined into one text.
  for (const auto& entry : fs::recursive_directory_iterator(root() / "state" / "logs" / "cli")) {
    if (entry.is_regular_file() && entry.path().extension() == ".log") log_text += read_file(entry.path());
  }
  for (const char* line : {R"("message":"gateway stream: message event #1")", R"("role":"assistant")",
                           R"("message":"gateway stream: tool request")", R"("tool":"shell")",
                           R"("message":"gateway stream: finished")", R"("sent_any":true)"}) {
    EXPECT_NE(log_text.find(line), std::string::npos) << line << "\n" << log_text;
  }

  // The token never reaches a log, the chat or the ordinary configuration.
  for (const auto& t : telegram.texts()) EXPECT_EQ(t.find("SECRET"), std::string::npos) << t;
  // The searches cover what the gateway said in the chat, its error output, its configuration file
  // and each file under the state folder.
  EXPECT_EQ(read_file(err).find("SECRET"), std::string::npos);
  EXPECT_EQ(read_file(root() / "config" / "config.yaml").find("SECRET"), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(root() / "state")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find("SECRET"), std::string::npos) << entry.path();
    }
  }
}

// The model is an outside ACP agent that wants its user to sign in: the chat is told so
// instead of hearing nothing.
TEST_F(GatewayStartProgram, AnAgentThatNeedsSignInIsNamedInTheChat) {
  const fs::path node = kPeerNode;
  // Stops with a hint when the Node runtime for the scripted agents is not installed; without it
  // the wrapper below could not start.
  ASSERT_TRUE(fs::exists(node)) << "the peers' Node is missing: run npm ci in tests/peers";
  const fs::path bin = root() / "agents";
  fs::create_directories(bin);
  // A small script under the agent's command name starts the scripted agent through Node and
  // passes all arguments on. It is found through the search path set below.
  std::ofstream(bin / "claude-agent-acp") << "#!/bin/sh\nexec '" << node.string() << "' '"
                                          << kPeers << "/acp_scripted_agent.mjs" << "' \"$@\"\n";
  // A newly written file is not executable, and the program could not launch the wrapper without
  // this.
  fs::permissions(bin / "claude-agent-acp", fs::perms::owner_all);
  FakeTelegram telegram;
  std::map<std::string, std::string> e{{"TOVAN_PROVIDER", "claude-acp"},
                                       {"TOVAN_MODEL", "current"},
                                       {"TOVAN_SEARCH_PATHS", "[\"" + bin.string() + "\"]"},
                                       {"ACP_FAKE_AUTH_NEW", "1"},
                                       {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                       {"TOVAN_TELEGRAM_API_BASE", telegram.server.url()},
                                       {"TOVAN_PATH_ROOT", root().string()}};
  auto paired = tovan({"gateway", "pair", "telegram"}, e);
  ASSERT_EQ(paired.status.code, 0) << paired.stderr_text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(paired.stdout_text, m, std::regex("Pairing code: ([A-Z0-9]{6})"))) << paired.stdout_text;

  const fs::path err = root() / "gateway.err";
  os::SpawnOptions options;
  options.argv = {"/bin/sh", "-c",
                  std::string("exec '") + tovan::program_under_test::path() + "' gateway start telegram --bot-token '" + kToken +
                      "' > /dev/null 2> '" + err.string() + "'"};
  options.working_folder = root();
  options.set = e;
  program_under_test::clean_environment(options, root());
  options.stdin_mode = os::Stdio::Null;
  auto child = os::ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value());

  // No wait for the start is needed: the message stays in the queue until the gateway first polls.
  // The code goes out as printed, without /start before it, and with no list of allowed users
  // configured.
  telegram.say(42, m[1]);
  ASSERT_TRUE(telegram.wait_for("Paired! You can now chat with tovan.")) << read_file(err);
  telegram.say(42, "hello");
  ASSERT_TRUE(telegram.wait_for("⚠️ Failed to configure provider: ")) << read_file(err);
  std::string said;
  for (const auto& t : telegram.texts()) {
    // Keeps the last warning, so that the check below sees the whole message: the agent's own
    // reason must follow the general prefix.
    if (t.starts_with("⚠️")) said = t;
  }
  EXPECT_NE(said.find("Authentication required"), std::string::npos) << said;

  ASSERT_TRUE(child->kill_group(SIGINT).has_value());
  auto ended = child->wait();
  ASSERT_TRUE(ended.has_value());
  // Only a crash fails the test here; the exit code is not compared.
  program_under_test::expect_no_crash(*ended, read_file(err));
}

}  // namespace
}  // namespace tovan::cli::testing
